"""The reference for bench/compare: Python's standard-library ThreadingHTTPServer, one thread
per connection, answering GET /health with the connector's body over HTTP/1.0."""

import http.server
import sys


def main():
    port = int(sys.argv[1])
    body = sys.argv[2].encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        request_queue_size = 1024

        def handle_error(self, request, client_address):
            pass  # wrk resets connections when a run ends

    server = Server(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
