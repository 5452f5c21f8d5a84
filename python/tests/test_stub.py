"""The type stub a build writes agrees with what the package defines."""

import ast
import inspect

import veltra
from veltra import _stub


def test_stub_matches_the_runtime_signatures(lib):
    tree = ast.parse(_stub.render())
    stubbed = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    names = {n for n in veltra.__all__ if inspect.isfunction(getattr(veltra, n))}
    assert set(stubbed) == names
    for name in names:
        args = stubbed[name].args
        in_stub = [a.arg for a in args.args + args.kwonlyargs]
        if args.kwarg:
            in_stub.append(args.kwarg.arg)
        runtime = list(inspect.signature(getattr(veltra, name)).parameters)
        assert in_stub == runtime, name
        keyword_only = [a.arg for a in args.kwonlyargs]
        assert keyword_only == [p.name for p in inspect.signature(getattr(veltra, name))
                                .parameters.values() if p.kind == p.KEYWORD_ONLY], name
