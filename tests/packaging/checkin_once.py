#!/usr/bin/env python3
"""One check-in from Perl SOAP::Lite, enciphered outside the service's code
(tests/webservice/checkin_reference.py), for this host's domain and the
database server (local)\\SQLEXPRESS; prints the answer's STATUS, or EMPTY.
Usage: checkin_once.py URL PASSPHRASE_FILE"""

import os
import socket
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
web = os.path.join(here, "..", "webservice")
sys.path.insert(0, web)
import checkin_reference as ref  # noqa: E402

url, passfile = sys.argv[1:3]
with open(passfile, encoding="utf-8") as f:
    key = ref.passphrase_key(f.readline().rstrip("\n"))
short = socket.gethostname()
try:
    canonical = socket.getaddrinfo(short, None, socket.AF_INET, 0, 0, socket.AI_CANONNAME)[0][3]
except OSError:
    canonical = short
domain = canonical[len(short) + 1:] if len(canonical) > len(short) else ""
computer = short.split(".")[0][:15]
plain = "ZCS:DC=%s;DBSRV=%s\\SQLEXPRESS" % (domain, computer)
out = subprocess.run(["perl", os.path.join(web, "checkin_soap_client.pl"), url,
                      ref.seal(plain, key), "7", "2024-10-01T14:30:00"],
                     capture_output=True, timeout=60, check=True).stdout.decode("utf-8").strip()
if out == "EMPTY":
    print("EMPTY")
else:
    answer = dict(item.split("=", 1) for item in ref.unseal(out.split("\t")[2], key)[4:].split(";"))
    print(answer.get("STATUS", ""))
