"""Use from several threads: commands and decodes side by side, each
command with a sequence number of its own."""

import threading

import veltra

THREADS = 8
PER_THREAD = 500


def advance(seq, steps):
    # Sequence numbers run 1 to 255, then start again at 1.
    return (seq - 1 + steps) % 255 + 1


def test_commands_and_decodes_from_many_threads(lib, scrambled):
    key = scrambled
    advertisement = veltra.android_packet(veltra.device_control(addr=0x0321, data=b"\x05"))
    expected = veltra.decode(advertisement, company_id=0xFFF0)
    assert expected is not None
    # Unscrambled from here on, so that the sequence number can be read.
    lib.init(key, scramble=False)
    first = veltra.scene_control(scene_id=1)[1]

    start = threading.Barrier(THREADS * 2)
    mismatches, failures = [], []

    def encoder(n):
        start.wait()
        try:
            for i in range(PER_THREAD):
                veltra.device_control(addr=n, data=bytes([i & 0xFF]))
        except Exception as e:  # reported below, with the thread's result
            failures.append(e)

    def decoder():
        start.wait()
        try:
            for _ in range(PER_THREAD):
                report = veltra.decode(advertisement, company_id=0xFFF0)
                if report != expected:
                    mismatches.append(report)
        except Exception as e:
            failures.append(e)

    threads = [threading.Thread(target=encoder, args=(n,)) for n in range(THREADS)]
    threads += [threading.Thread(target=decoder) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    last = veltra.scene_control(scene_id=1)[1]

    assert not failures
    assert not mismatches
    # A step lost to two commands stepping the counter at once shows here.
    assert last == advance(first, THREADS * PER_THREAD + 1)
