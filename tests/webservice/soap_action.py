#!/usr/bin/env python3
"""The SOAPAction rules seen from a third-party SOAP client (Perl SOAP::Lite):
an action naming an operation the service lacks, or another operation than
the body calls, is a Client fault that says so; the body's own operation is
answered.
Usage: soap_action.py HOST_EXE
Exit 77 (skipped) when perl's SOAP::Lite is not installed."""

import os
import subprocess
import sys
import tempfile

HOST_EXE = sys.argv[1]
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "soap_action_client.pl")
NS = "urn:ClientWebServiceIntf-IClientWebService"

if subprocess.run(["perl", "-MSOAP::Lite", "-e", "1"], capture_output=True).returncode != 0:
    print("SKIP: perl SOAP::Lite is not installed (scripts/setup.sh)")
    sys.exit(77)

CASES = [
    # action, operation, arguments, expected output fields
    (NS + "#NoSuchOp", "ZentaURLList", [],
     ["fault", "SOAP-ENV:Client", "Unknown SOAPAction %s#NoSuchOp: the interface "
      "'IClientWebService' has no operation 'NoSuchOp'" % NS]),
    (NS + "#UpdateCheck", "VersionInfo", ["17.05a"],
     ["fault", "SOAP-ENV:Client",
      "The SOAPAction names the operation 'UpdateCheck' but the body calls 'VersionInfo'"]),
    ("urn:Nowhere#VersionInfo", "VersionInfo", ["17.05a"],
     ["fault", "SOAP-ENV:Client", "No interface  registered for soap action 'urn:Nowhere#VersionInfo'"]),
    (NS + "#VersionInfo", "VersionInfo", ["17.05a"], ["answer", "nil"]),
    ("", "ZentaURLList", [], ["answer", "nil"]),
]

failures = []
with tempfile.TemporaryDirectory() as data:
    os.makedirs(os.path.join(data, "ZentaSys"))
    # The engine's event entries go to a state folder of this test's own.
    env = dict(os.environ, ZENTA_STATE_DIR=os.path.join(data, "state"))
    host = subprocess.Popen([HOST_EXE, data, "http://127.0.0.1:9"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=env)
    try:
        port = int(host.stdout.readline())
        url = "http://127.0.0.1:%d/soap/IClientWebService" % port
        for action, op, args, want in CASES:
            out = subprocess.run(["perl", CLIENT, url, action, op] + args, capture_output=True,
                                 timeout=60)
            got = out.stdout.decode("utf-8").rstrip("\n").split("\t")
            if got != want:
                failures.append("%s with action %r: %s (stderr %s)"
                                % (op, action, got, out.stderr.decode("utf-8", "replace")))
    finally:
        host.stdin.close()
        host.wait(timeout=30)

for f in failures:
    print("FAIL:", f)
print("soap_action: %d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
