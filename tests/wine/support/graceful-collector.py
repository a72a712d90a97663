#!/usr/bin/python3
# A TLS syslog collector (RFC 5425: octet-counted frames inside TLS) that
# ends its first session gracefully, as a collector being restarted by its
# operator may: after END_AFTER frames it sends close_notify and waits for
# the peer's, keeping the connection open (no FIN) meanwhile; what else it
# had read by then is not taken. Later sessions take every frame until the
# peer ends them (and answer its close_notify). Only 127.0.0.1.
#   graceful-collector.py DIR PORT CERT KEY END_AFTER
# DIR/received.txt: one line per frame taken, in order (a newline in a frame
#                   written as \n, a backslash as \\)
# DIR/sessions.txt: "N ended by us" once session N's close_notify went, then
#                   how the peer answered it: "N close_notify", "N closed"
#                   (the connection ended without one) or "N data after the
#                   end" (what came then is not taken, as TLS has it)
# DIR/ready:        made once it listens
# The session's bytes go through memory (ssl.MemoryBIO), so that the peer's
# close_notify is told apart from the connection's end.
import os
import socket
import ssl
import sys
import threading

folder, port, cert, key, end_after = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
lock = threading.Lock()


def note(name, line):
    with lock:
        with open(os.path.join(folder, name), "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write(line + "\n")


class Session:
    def __init__(self, plain, context):
        self.plain = plain
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.ended = False  # the connection's end was read

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.plain.sendall(data)

    def pump(self):
        data = self.plain.recv(65536)
        if data:
            self.incoming.write(data)
        else:
            self.ended = True
            self.incoming.write_eof()
        return bool(data)

    # Runs `step` until it no longer wants the peer's bytes.
    def run(self, step):
        while True:
            try:
                result = step()
                self.flush()
                return result
            except ssl.SSLWantReadError:
                self.flush()
                if self.ended:
                    raise EOFError
                self.pump()

    def frames(self):
        # Octet counting: "LENGTH SP MESSAGE". Yields each message as it is whole.
        pending = b""
        while True:
            space = pending.find(b" ")
            if space > 0 and pending[:space].isdigit():
                size = int(pending[:space])
                if len(pending) >= space + 1 + size:
                    yield pending[space + 1:space + 1 + size]
                    pending = pending[space + 1 + size:]
                    continue
            try:
                data = self.run(lambda: self.tls.read(65536))
            except (ssl.SSLZeroReturnError, EOFError):
                return
            if not data:
                # The peer's close_notify (Python reads it as no data): ours answers it.
                self.send_close_notify()
                return
            pending += data

    def send_close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        self.flush()

    # Our close_notify, then the peer's awaited on the open connection.
    def end(self, number):
        self.send_close_notify()
        note("sessions.txt", "%d ended by us" % number)
        try:
            self.run(self.tls.unwrap)
            # After the connection's end OpenSSL reports a shutdown too.
            return "closed" if self.ended else "close_notify"
        except EOFError:
            return "closed"
        except ssl.SSLError as error:
            if "APPLICATION_DATA_AFTER_CLOSE_NOTIFY" in str(error):
                return "data after the end"
            return "closed"


def serve(plain, context, number):
    try:
        session = Session(plain, context)
        session.run(session.tls.do_handshake)
        taken = 0
        for frame in session.frames():
            text = frame.decode("utf-8", "surrogateescape").replace("\\", "\\\\").replace("\n", "\\n")
            note("received.txt", text)
            taken += 1
            if number == 1 and taken == end_after:
                note("sessions.txt", "%d %s" % (number, session.end(number)))
                return
    except (OSError, ssl.SSLError, EOFError):
        pass
    finally:
        plain.close()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.minimum_version = ssl.TLSVersion.TLSv1_2
context.load_cert_chain(cert, key)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)
open(os.path.join(folder, "ready"), "w").close()
sessions = 0
while True:
    plain, _ = listener.accept()
    # A peer that never answers does not hold the session for ever.
    plain.settimeout(20)
    # A connection without a single byte is a probe of the port, no session.
    try:
        first = plain.recv(1, socket.MSG_PEEK)
    except OSError:
        first = b""
    if not first:
        plain.close()
        continue
    sessions += 1
    threading.Thread(target=serve, args=(plain, context, sessions), daemon=True).start()
