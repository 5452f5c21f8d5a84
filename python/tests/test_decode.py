"""Decoding: where the company identifier comes from, what is refused, and
that every report text goes back to the allocator it came from."""

import ctypes

import pytest

import veltra

COMPANY = 0xFFF0


class Hooks(ctypes.Structure):
    _fields_ = [("malloc_fn", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_size_t)),
                ("free_fn", ctypes.CFUNCTYPE(None, ctypes.c_void_p))]


@pytest.fixture
def counted_allocations(lib):
    """Every allocation the library's JSON layer makes, and every release,
    counted through its hooks; the default allocator restored afterwards."""
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    live = set()
    counts = {"malloc": 0, "free": 0}

    def on_malloc(size):
        pointer = libc.malloc(size)
        counts["malloc"] += 1
        live.add(pointer)
        return pointer

    def on_free(pointer):
        if pointer:
            counts["free"] += 1
            live.discard(pointer)
        libc.free(pointer)

    hooks = Hooks(Hooks._fields_[0][1](on_malloc), Hooks._fields_[1][1](on_free))
    init_hooks = lib._lib.HXJSON_InitHooks
    init_hooks.argtypes = [ctypes.POINTER(Hooks)]
    init_hooks(ctypes.byref(hooks))
    try:
        yield counts, live
    finally:
        init_hooks(None)


@pytest.fixture
def advertisement(scrambled):
    return veltra.android_packet(veltra.device_control(addr=0x0234, data=b"\x07\x08"))


def test_company_identifier_given_or_leading(advertisement):
    stripped = veltra.decode(advertisement, company_id=COMPANY)
    assert stripped == veltra.decode(b"\xf0\xff" + advertisement)
    assert stripped["addr"] == 0x0234
    # Another company's identifier makes the bytes no longer ours.
    assert veltra.decode(advertisement, company_id=0x004C) is None


@pytest.mark.parametrize("data, company_id, error", [
    (b"\x00" * 24, 0x10000, ValueError),
    (b"\x00" * 24, -1, ValueError),
    (b"\x00" * 24, True, ValueError),
    ("f0ff", None, TypeError),
])
def test_bad_arguments(lib, data, company_id, error):
    with pytest.raises(error):
        veltra.decode(data, company_id=company_id)


@pytest.mark.parametrize("data", [b"", b"\xf0\xff", bytes(18), bytes(26), b"\xf0\xff" + bytes(300)])
def test_not_ours_gives_none(lib, data):
    assert veltra.decode(data) is None


def test_every_report_text_is_released(advertisement, counted_allocations):
    counts, live = counted_allocations
    for _ in range(2000):
        assert veltra.decode(advertisement, company_id=COMPANY) is not None
    assert counts["malloc"] >= 2000
    assert counts["free"] == counts["malloc"]
    assert not live
