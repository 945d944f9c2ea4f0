"""Shared by the reference scripts: imports that name their Debian package."""
import importlib
import sys


def need(module, package):
    try:
        return importlib.import_module(module)
    except ImportError:
        sys.exit(f"missing Python module {module}: install the Debian package {package} "
                 "(scripts/install-deps.sh)")


def read_records(stream):
    """Inputs framed as a decimal byte count, a line feed and the bytes."""
    records = []
    while True:
        header = stream.readline()
        if not header:
            return records
        size = int(header)
        records.append(stream.read(size))
