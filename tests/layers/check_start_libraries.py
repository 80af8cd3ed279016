#!/usr/bin/env python3
"""The application's executable opens curl and its TLS library itself once it runs. The
loader must not load them before main, and the executable must not offer its own functions
of those names to the libraries it opens later (they would call back into it).
  check_start_libraries.py BINARY"""
import re
import subprocess
import sys

LATE = ("libcurl.so", "libssl.so", "libcrypto.so")
THEIR_NAMES = re.compile(r"^(curl_|SSL_|X509_|BIO_|PEM_|OPENSSL_)")


def lines(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout.splitlines()


def main(binary):
    needed = [m.group(1) for line in lines("readelf", "-d", binary) if (m := re.search(r"\(NEEDED\).*\[(.+)\]", line))]
    loaded_early = [name for name in needed if name.startswith(LATE)]
    exported = [fields[-1] for line in lines("nm", "-D", "--defined-only", binary)
                if (fields := line.split()) and THEIR_NAMES.match(fields[-1])]
    for name in loaded_early:
        print(f"{binary} needs {name} before main")
    for name in exported:
        print(f"{binary} exports {name}")
    return 1 if loaded_early or exported else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
