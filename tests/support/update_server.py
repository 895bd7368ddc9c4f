#!/usr/bin/python3
# An HTTPS server for update tests, on 127.0.0.1 at a port the kernel picks.
#
# Usage: update_server.py CERT_PEM KEY_PEM ROUTES_JSON
#
# ROUTES_JSON is read again for every request and maps a path (the query is
# not part of it) to a reply: {"status": 200, "headers": {...}, "body": TEXT},
# or with {"announce": N} a length of N bytes is announced and zeros are sent
# until the client goes away. With {"hold": true} the reply (none, when the
# route has no status) stops after the body and the connection is held until
# the client goes; with {"trickle_ms": T} the body goes one byte every T ms.
# Prints {"port": P} once it listens, then {"request": TARGET} for every request.
import http.server
import json
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        print(json.dumps({"request": self.path}), flush=True)
        with open(sys.argv[3]) as routes_file:
            routes = json.load(routes_file)
        route = routes.get(self.path.split("?", 1)[0])
        if route is None:
            route = {"status": 404, "body": "not found"}
        if "status" not in route:
            self.hold()
            return
        self.send_response(route["status"])
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "announce" in route:
            self.announce(route["announce"])
            return
        body = route.get("body", "").encode()
        self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        if "trickle_ms" in route:
            self.trickle(body, route["trickle_ms"])
        else:
            self.wfile.write(body)
        if route.get("hold"):
            self.hold()

    def hold(self):
        try:
            while self.rfile.read(1):
                pass
        except OSError:
            pass
        self.close_connection = True

    def trickle(self, body, delay_ms):
        try:
            for byte in body:
                self.wfile.write(bytes([byte]))
                time.sleep(delay_ms / 1000)
        except OSError:
            self.close_connection = True

    def announce(self, length):
        self.send_header("Content-Length", str(length))
        self.end_headers()
        chunk = b"\0" * 65536
        try:
            for _ in range(0, length, len(chunk)):
                self.wfile.write(chunk)
        except OSError:
            pass
        self.close_connection = True

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
