"""Puts the tests' helpers (tests/support) on the import path, so that a benchmark run
as bench/README says finds them as the tests do (there CTest sets PYTHONPATH)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
