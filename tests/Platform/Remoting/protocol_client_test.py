#!/usr/bin/env python3
"""A client of the engine's remote protocol written from docs/remote.md alone (socket and
struct), against the test server: handshake, describe, a call with every value type, and the error
replies, each naming what was wrong.

    protocol_client_test.py PATH/remote_test_server
"""
import socket
import struct
import subprocess
import sys
import time
import unittest

SERVER = None
PORT = None

HELLO, REQUEST, REPLY, ERROR, DESCRIBE, DESCRIPTION = 1, 2, 3, 4, 5, 6
NONE, INT32, INT64, BOOL, DOUBLE, TEXT, TEXT_LIST = 0, 1, 2, 3, 4, 5, 6
REFUSAL = b"ROSC:Invalid connection string"


def text(s):
    b = s if isinstance(s, bytes) else s.encode("utf-8")
    return struct.pack("<I", len(b)) + b


def tagged(tag, value):
    if tag == NONE:
        body = b""
    elif tag == INT32:
        body = struct.pack("<i", value)
    elif tag == INT64:
        body = struct.pack("<q", value)
    elif tag == BOOL:
        body = struct.pack("<B", 1 if value else 0)
    elif tag == DOUBLE:
        body = struct.pack("<d", value)
    elif tag == TEXT:
        body = text(value)
    elif tag == TEXT_LIST:
        body = struct.pack("<I", len(value)) + b"".join(text(v) for v in value)
    else:  # a raw tag byte with raw value bytes, for malformed requests
        body = value
    return struct.pack("<B", tag) + body


def frame(kind, request_id, payload=b""):
    return struct.pack("<IBI", 5 + len(payload), kind, request_id) + payload


def request(request_id, operation, values, service="TarvoService"):
    """values: list of (name, tag, value)."""
    payload = text(service) + text(operation) + struct.pack("<I", len(values))
    for name, tag, value in values:
        payload += text(name) + tagged(tag, value)
    return frame(REQUEST, request_id, payload)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("payload ends early")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def text(self):
        return self.take(self.u32()).decode("utf-8")

    def tagged(self):
        tag = self.u8()
        if tag == NONE:
            return tag, None
        if tag == INT32:
            return tag, struct.unpack("<i", self.take(4))[0]
        if tag == INT64:
            return tag, struct.unpack("<q", self.take(8))[0]
        if tag == BOOL:
            return tag, self.u8() == 1
        if tag == DOUBLE:
            return tag, struct.unpack("<d", self.take(8))[0]
        if tag == TEXT:
            return tag, self.text()
        if tag == TEXT_LIST:
            return tag, [self.text() for _ in range(self.u32())]
        raise ValueError("unknown tag %d" % tag)


class Connection:
    def __init__(self, preamble=b"TRVO" + struct.pack("<HH", 1, 0)):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=20)
        self.sock.sendall(preamble)
        self.buffer = b""

    def recv_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_frame(self):
        (length,) = struct.unpack("<I", self.recv_exact(4))
        body = self.recv_exact(length)
        kind, request_id = struct.unpack("<BI", body[:5])
        return kind, request_id, body[5:]

    def read_all(self):
        out = self.buffer
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return out
            out += chunk

    def hello(self):
        kind, request_id, payload = self.read_frame()
        assert kind == HELLO and request_id == 0, (kind, request_id)
        r = Reader(payload)
        return {"service": r.text(), "library": r.text(), "library_id": r.text(), "service_id": r.text(),
                "version": r.u16(), "max_frame": r.u32(), "max_in_flight": r.u32()}

    def call(self, request_id, operation, values):
        self.sock.sendall(request(request_id, operation, values))
        return self.answer(request_id)

    def answer(self, request_id):
        kind, got_id, payload = self.read_frame()
        assert got_id == request_id, (got_id, request_id)
        if kind == ERROR:
            return "error", Reader(payload).text()
        assert kind == REPLY, kind
        r = Reader(payload)
        value = r.tagged()
        assert r.pos == len(payload)
        return "reply", value

    def close(self):
        self.sock.close()


class Protocol(unittest.TestCase):
    def setUp(self):
        self.c = Connection()
        self.info = self.c.hello()

    def tearDown(self):
        self.c.close()

    def error(self, operation, values):
        status, message = self.c.call(7, operation, values)
        self.assertEqual("error", status, message)
        return message

    def test_handshake(self):
        self.assertEqual("TarvoService", self.info["service"])
        self.assertEqual("TarvoLibrary", self.info["library"])
        self.assertEqual("{12532348-E95E-4FDC-BD8B-631C44C8CA4D}", self.info["library_id"])
        self.assertEqual("{77D84DFB-BD56-4BC3-A4C1-9C127FFAAA57}", self.info["service_id"])
        self.assertEqual(1, self.info["version"])
        self.assertGreater(self.info["max_frame"], 1000)

    def test_describe(self):
        self.c.sock.sendall(frame(DESCRIBE, 3))
        kind, request_id, payload = self.c.read_frame()
        self.assertEqual((DESCRIPTION, 3), (kind, request_id))
        r = Reader(payload)
        self.assertEqual("TarvoService", r.text())
        ops = {}
        for _ in range(r.u32()):
            name, result = r.text(), r.u8()
            ops[name] = (result, [(r.text(), r.u8()) for _ in range(r.u32())])
        self.assertEqual(len(payload), r.pos)
        self.assertEqual((TEXT_LIST, [("Count", INT32), ("Total", INT64), ("Flag", BOOL), ("Ratio", DOUBLE),
                                      ("Name", TEXT), ("Items", TEXT_LIST)]), ops["Mix"])
        self.assertEqual((NONE, []), ops["Nothing"])
        self.assertEqual((INT32, [("Ms", INT32)]), ops["Sleep"])

    def test_every_value_type(self):
        cases = [
            ("EchoInt32", INT32, -2147483648),
            ("EchoInt64", INT64, -(2 ** 62) - 5),
            ("EchoBool", BOOL, True),
            ("EchoBool", BOOL, False),
            ("EchoDouble", DOUBLE, 3.141592653589793),
            ("EchoText", TEXT, "caf\u00e9 \u65e5\u672c \U0001f3ac"),
            ("EchoText", TEXT, ""),
            ("EchoList", TEXT_LIST, ["one", "", "dr\u00e9i"]),
            ("EchoList", TEXT_LIST, []),
        ]
        for i, (operation, tag, value) in enumerate(cases, start=100):
            self.assertEqual(("reply", (tag, value)), self.c.call(i, operation, [("Value", tag, value)]), operation)
        # An int32 passes for an int64; names ignore case; values come in any order.
        self.assertEqual(("reply", (INT64, 12)), self.c.call(200, "echoint64", [("VALUE", INT32, 12)]))
        self.assertEqual(("reply", (TEXT_LIST, ["4", "5", "true", "0.5", "n", "x"])),
                         self.c.call(201, "Mix", [("items", TEXT_LIST, ["x"]), ("Name", TEXT, "n"),
                                                  ("Ratio", DOUBLE, 0.5), ("Flag", BOOL, True),
                                                  ("Total", INT32, 5), ("Count", INT32, 4)]))
        self.assertEqual(("reply", (NONE, None)), self.c.call(202, "Nothing", []))

    def test_error_replies_name_what_is_wrong(self):
        cases = [
            ("missing", "EchoText", [], 'Missing parameter "Value" of operation EchoText'),
            ("unknown", "EchoText", [("Value", TEXT, "a"), ("Colour", TEXT, "b")],
             'Unknown parameter "Colour" of operation EchoText'),
            ("repeated", "EchoText", [("Value", TEXT, "a"), ("value", TEXT, "b")],
             'Parameter "Value" of operation EchoText given twice'),
            ("mistyped", "EchoInt32", [("Value", TEXT, "12")],
             'Parameter "Value" of operation EchoInt32 is text, expected int32'),
            ("int64 for int32", "EchoInt32", [("Value", INT64, 12)],
             'Parameter "Value" of operation EchoInt32 is int64, expected int32'),
            ("unknown operation", "PlayEverything", [], 'Unknown operation "PlayEverything" of service TarvoService'),
            ("bad UTF-8 text", "EchoText", [("Value", TEXT, b"ab\xc3(")],
             'Invalid UTF-8 in parameter "Value" of operation "EchoText"'),
            ("bad UTF-8 list item", "EchoList", [("Value", TEXT_LIST, [b"ok", b"\xed\xa0\x80"])],
             'Invalid UTF-8 in item 2 of parameter "Value" of operation "EchoList"'),
            ("bad UTF-8 operation", b"Echo\xff", [], "Invalid UTF-8 in the operation name"),
            ("unknown tag", "EchoInt32", [("Value", 9, b"")],
             'Malformed message: parameter "Value" of operation "EchoInt32" has the unknown tag 9'),
            ("operation fails", "Fail", [("Message", TEXT, "Cannot open \u00abclip.mxf\u00bb: 0x80070002")],
             "Cannot open \u00abclip.mxf\u00bb: 0x80070002"),
        ]
        for what, operation, values, message in cases:
            self.assertEqual(message, self.error(operation, values), what)
        self.c.sock.sendall(request(9, "EchoText", [("Value", TEXT, "a")], service="Other"))
        self.assertEqual(("error", 'Unknown service "Other"'), self.c.answer(9))
        # The connection goes on after every error.
        self.assertEqual(("reply", (INT32, 5)), self.c.call(10, "EchoInt32", [("Value", INT32, 5)]))

    def test_unknown_frame_kind_is_answered_and_the_connection_goes_on(self):
        self.c.sock.sendall(frame(42, 11, b"?"))
        kind, request_id, payload = self.c.read_frame()
        self.assertEqual((ERROR, 11, "Unknown frame kind 42"), (kind, request_id, Reader(payload).text()))
        self.assertEqual(("reply", (BOOL, True)), self.c.call(12, "EchoBool", [("Value", BOOL, True)]))

    def test_replies_come_in_the_order_of_the_requests(self):
        self.c.sock.sendall(request(20, "Sleep", [("Ms", INT32, 300)]) + request(21, "EchoInt32", [("Value", INT32, 1)]))
        self.assertEqual(("reply", (INT32, 300)), self.c.answer(20))
        self.assertEqual(("reply", (INT32, 1)), self.c.answer(21))

    def test_frame_over_the_limit_closes_with_its_reason(self):
        limit = self.info["max_frame"]
        self.c.sock.sendall(struct.pack("<IBI", limit + 1, REQUEST, 1))
        kind, request_id, payload = self.c.read_frame()
        self.assertEqual((ERROR, 0), (kind, request_id))
        self.assertEqual("Frame of %d bytes exceeds the limit of %d bytes" % (limit + 1, limit), Reader(payload).text())
        self.assertEqual(b"", self.c.read_all())


class Refusal(unittest.TestCase):
    def test_other_first_bytes_get_exactly_the_refusal_text(self):
        for first in [b"GET / HTTP/1.0\r\n\r\n", b"TRVO" + struct.pack("<HH", 1, 5), b"\x16\x03\x01\x02\x00"]:
            c = Connection(preamble=first)
            self.assertEqual(REFUSAL, c.read_all(), first)
            c.close()

    def test_another_version_gets_an_error_frame(self):
        c = Connection(preamble=b"TRVO" + struct.pack("<HH", 7, 0))
        kind, request_id, payload = c.read_frame()
        self.assertEqual((ERROR, 0), (kind, request_id))
        self.assertEqual("Protocol version 7 is not supported (the server speaks 1)", Reader(payload).text())
        self.assertEqual(b"", c.read_all())
        c.close()


def main():
    global SERVER, PORT
    SERVER = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = SERVER.stdout.readline().decode().split()
    if len(line) != 2 or line[0] != "port":
        print("the test server did not start")
        return 1
    PORT = int(line[1])
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        SERVER.stdin.close()
        SERVER.wait(timeout=60)
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
