#!/ usr / bin / env python3
"""A small HTTPS server on 127.0.0.1 for the self-update tests.

Serves the files of a folder. routes.json in that folder, read again for every
request, can change the answer for a path: {"/latest.json": {"status": 404,
"body": "...", "stall": true, "delay": seconds}}. Prints its port on the first line of standard
output and ends when its standard input closes.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        routes = {}
        try:
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            pass
        route = routes.get(path, {})
        if route.get("stall"):
            time.sleep(3600)
            return
        time.sleep(route.get("delay", 0))
        status = route.get("status", 200)
        if "body" in route:
            body = route["body"].encode()
        else:
            try:
                with open(os.path.join(root, path.lstrip("/")), "rb") as f:
                    body = f.read()
            except OSError:
                status, body = 404, b"not found"
        self.send_response(status)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
os._exit(0)
