"""The roads with both origins on 127.0.0.1 and a port of their own, written in the address:
the shape the other files run in the shipped shape (no port), so that both stay covered."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

harness.SHAPE = "ports"

from test_roads import *  # noqa: E402,F401,F403
from test_service_origins import *  # noqa: E402,F401,F403
from test_session import *  # noqa: E402,F401,F403

if __name__ == "__main__":
    unittest.main(verbosity=2)
