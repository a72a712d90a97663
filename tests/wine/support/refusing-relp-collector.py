#!/usr/bin/python3
# A collector that speaks RELP only to refuse: it takes each connection,
# reads the client's first frame and, when that is an `open`, answers it
# with status 500, as a RELP server that will not take a client does, then
# ends the connection. Only 127.0.0.1.
#   refusing-relp-collector.py DIR PORT
# DIR/opens.txt:  one line per open it refused, its offers (a newline
#                 written as \n)
# DIR/others.txt: one line per connection whose first frame was no open
#                 (its command, or "(no frame)" when none came whole)
# DIR/ready:      made once it listens
# A RELP frame: TXNR SP COMMAND SP DATALEN [SP DATA] LF, DATALEN the bytes
# of DATA; a reply's DATA is the status, a space and a text.
import os
import socket
import sys
import threading

folder, port = sys.argv[1], int(sys.argv[2])
lock = threading.Lock()
REFUSAL = b"500 refused by the test's collector"


def note(name, line):
    with lock:
        with open(os.path.join(folder, name), "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write(line + "\n")


# The first whole frame of a connection: (txnr, command, data), or None when
# the peer ended, stalled or sent what is no frame.
def first_frame(connection):
    pending = b""
    while True:
        parts = pending.split(b" ", 3)
        if len(parts) >= 3 and parts[0].isdigit():
            length_text = parts[2].split(b"\n", 1)[0]
            if length_text.isdigit():
                length = int(length_text)
                head = len(parts[0]) + 1 + len(parts[1]) + 1 + len(length_text)
                whole = head + (1 + length if length else 0) + 1
                if len(pending) >= whole:
                    if pending[whole - 1:whole] != b"\n":
                        return None
                    data = pending[head + 1:head + 1 + length] if length else b""
                    return int(parts[0]), parts[1], data
        try:
            data = connection.recv(65536)
        except OSError:
            return None
        if not data:
            return None
        pending += data


def serve(connection):
    try:
        # A connection without a single byte is a probe of the port, no session.
        if not connection.recv(1, socket.MSG_PEEK):
            return
        frame = first_frame(connection)
        if frame is None:
            note("others.txt", "(no frame)")
            return
        txnr, command, data = frame
        if command != b"open":
            note("others.txt", command.decode("ascii", "replace"))
            return
        connection.sendall(b"%d rsp %d %s\n" % (txnr, len(REFUSAL), REFUSAL))
        note("opens.txt", data.decode("utf-8", "surrogateescape").replace("\n", "\\n"))
    except OSError:
        pass
    finally:
        connection.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)
open(os.path.join(folder, "ready"), "w").close()
while True:
    connection, _ = listener.accept()
    # A peer that never sends does not hold its thread for ever.
    connection.settimeout(20)
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
