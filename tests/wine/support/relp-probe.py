#!/usr/bin/python3
# A tiny RELP client that proves a collector of the tests (rsyslog's imrelp,
# refusing-relp-collector.py) before the product talks to it: one session on
# 127.0.0.1 with `open`, one `syslog` frame holding an RFC 5424 message of
# the product's form with TEXT as its MSG, and `close`, each reply awaited.
#   relp-probe.py PORT TEXT [--ca CA [--cert CERT --key KEY] [--name NAME]]
# --ca: over TLS, the collector's certificate checked against CA and NAME
# (localhost unless given); --cert/--key: the client's certificate.
# Prints one line per reply ("open: 200 OK", ...), and exits 0 when each was
# 200; 1 when one was another status (the session ends there); 2 when the
# collector could not be reached, failed the TLS handshake, ended the
# connection, answered what is no RELP reply or did not answer within 5 s.
# A RELP frame: TXNR SP COMMAND SP DATALEN [SP DATA] LF, DATALEN the bytes
# of DATA; a reply ("rsp") carries the status, a space and a text.
import argparse
import socket
import ssl
import sys

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("text")
parser.add_argument("--ca")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--name", default="localhost")
arguments = parser.parse_args()


class Unanswered(Exception):
    pass


def frame(txnr, command, data=b""):
    if not data:
        return b"%d %s 0\n" % (txnr, command)
    return b"%d %s %d %s\n" % (txnr, command, len(data), data)


class Session:
    def __init__(self, connection):
        self.connection = connection
        self.pending = b""

    # The next whole frame from the collector: (txnr, command, data).
    def read(self):
        while True:
            whole = self.parse()
            if whole:
                return whole
            try:
                data = self.connection.recv(65536)
            except socket.timeout:
                raise Unanswered("no reply within 5 s")
            if not data:
                raise Unanswered("the collector ended the connection")
            self.pending += data

    # The first frame of what was read, taken off; None while it is not whole.
    def parse(self):
        p = self.pending
        bad = Unanswered("not a RELP frame: %r" % p[:40])
        first = p.find(b" ")
        second = p.find(b" ", first + 1) if first > 0 else -1
        if second < 0:
            if len(p) > 40:
                raise bad
            return None
        at = second + 1
        while at < len(p) and p[at:at + 1].isdigit():
            at += 1
        if at == len(p):
            return None
        if not p[:first].isdigit() or at == second + 1 or at - second > 10:
            raise bad
        length = int(p[second + 1:at])
        if length == 0:
            end, data = at, b""
        else:
            if p[at:at + 1] != b" ":
                raise bad
            end = at + 1 + length
            if len(p) <= end:
                return None
            data = p[at + 1:end]
        if p[end:end + 1] != b"\n":
            raise bad
        self.pending = p[end + 1:]
        return int(p[:first]), p[first + 1:second], data

    # Sends a command and waits for its reply; the reply's status and text.
    def ask(self, txnr, command, data=b""):
        self.connection.sendall(frame(txnr, command, data))
        while True:
            number, kind, reply = self.read()
            if number == 0 and kind == b"serverclose":
                raise Unanswered("the collector closed the session (serverclose)")
            if kind != b"rsp" or number != txnr:
                raise Unanswered("a %s frame numbered %d where the reply to %d was due" %
                                 (kind.decode("ascii", "replace"), number, txnr))
            return reply.split(b"\n", 1)[0].decode("utf-8", "replace")


MESSAGE = ("<14>1 2026-12-22T09:48:22.125+01:00 relp-probe Quillmark 4242 event "
           "[quillmark@32473 file=\"C:\\\\Logs\\\\app.log\" program=\"C:\\\\Windows\\\\System32\\\\cscript.exe\"] "
           "\ufeff" + arguments.text).encode("utf-8")
OFFERS = b"relp_version=0\nrelp_software=relp-probe\ncommands=syslog"


def main():
    try:
        connection = socket.create_connection(("127.0.0.1", arguments.port), timeout=5)
        if arguments.ca:
            context = ssl.create_default_context(cafile=arguments.ca)
            if arguments.cert:
                context.load_cert_chain(arguments.cert, arguments.key)
            connection = context.wrap_socket(connection, server_hostname=arguments.name)
    except (OSError, ssl.SSLError) as error:
        print("connect: %s" % error)
        return 2
    session = Session(connection)
    name = "open"
    try:
        for txnr, command, data in ((1, b"open", OFFERS), (2, b"syslog", MESSAGE), (3, b"close", b"")):
            name = command.decode("ascii")
            status = session.ask(txnr, command, data)
            # The reply to close carries no status.
            print("%s: %s" % (name, status or "(empty reply)"))
            if command != b"close" and status.split(" ", 1)[0] != "200":
                return 1
    except Unanswered as reason:
        print("%s: %s" % (name, reason))
        return 2
    except (OSError, ssl.SSLError) as error:
        print("session: %s" % error)
        return 2
    finally:
        connection.close()
    return 0


sys.exit(main())
