#!/usr/bin/python3
"""The servers that the remote-reading tests and bench/remote.sh probe: nginx over HTTP and
HTTPS serving a media folder, with a location for each way a server can misbehave, and an
S3-compatible store (s3rver from npm, behind nginx and a checker of AWS Signature V4, which
s3rver itself does not check). Everything listens on 127.0.0.1 only, on free ports, and runs
as this user's processes in a temporary folder: nothing of the system's nginx is used.

    s = Servers("/path/to/media", s3=True)
    urls = s.start()          # {"http": "http://127.0.0.1:PORT", "https": ..., "ca": ..., ...}
    ...                       # f"{urls['http']}/plain/NAME"
    s.stop()

Run as a program (`servers.py MEDIA_DIR [--s3]`) it prints "KEY VALUE" lines, then "ready",
and serves until its standard input closes (its parent is gone or done) or it gets SIGTERM.

The locations, the same on every HTTP and HTTPS port (NAME is a path below the media folder):
  /plain/NAME      the file, ranges honoured
  /noranges/NAME   the whole file with 200 whatever the Range (max_ranges 0)
  /token/NAME      401 without "Authorization: Bearer TOKEN", 403 with another token
  /redirect/NAME   302 to /plain/NAME
  /loop/NAME       302 to /loop-again/NAME, which sends back to /loop/NAME
  /tohttp/NAME     (HTTPS only) 302 to http://.../plain/NAME
  /slow/NAME       16 KiB at full speed, then 1 byte a second
  /flaky/NAME      503 for the first two requests of each URL (path and query), then the file;
  /busy/NAME       the same with 429 (add a query such as ?k=1 for a fresh count)
  /cut/NAME        the file, ranges honoured, but only half of each body and then the
                   connection closes (the Content-Length promises all of it)
  /chunked/NAME    the file, ranges honoured, with no Content-Length (chunked)
  /streamed/NAME   the whole file with 200 whatever the Range, with no Content-Length
                   (chunked), as a server that streams what it makes
  /nosize/NAME     the file, ranges honoured, with no size in Content-Range ("bytes 0-9/*")
  /changing/NAME   the file, ranges honoured, with an ETag and Last-Modified new at each request
  /changes-once/NAME  the same, but only the first request of each URL has the old ones
  /gone/NAME       410;  /plain/no-such-file is 404
Each request is a line of the access log (access_log), tab-separated: time, port, connection,
request of the connection, status, bytes sent (headers too), body bytes, request time, method,
URI, Range header ("-" when none).

The S3 store (s3_endpoint, and s3_endpoint_https with the same CA) holds the bucket s3_bucket:
every file of the media folder under its path, and s3_many_count keys below s3_many_prefix
(more than a listing page holds). It takes only requests signed with AWS Signature V4 for
s3_key_id / s3_secret in s3_region, in the Authorization header or a presigned query, as AWS
does: an x-amz-content-sha256 header is required (UNSIGNED-PAYLOAD will do; libcurl 7.88's
CURLOPT_AWS_SIGV4 does not add it), and the query is signed in its canonical form (sorted,
each name and value percent-encoded: libcurl 7.88 signs it as written, so write it so).
Refusals are 403 with an S3 error body (AccessDenied, SignatureDoesNotMatch, ...).
"""

import contextlib
import ctypes
import email.utils
import hashlib
import hmac
import http.client
import http.server
import os
import pathlib
import secrets
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from concurrent.futures import ThreadPoolExecutor

LOOPBACK = "127.0.0.1"
# s3rver's own account, the only keys it knows.
S3_KEY_ID = "S3RVER"
S3_SECRET = "S3RVER"
S3_REGION = "us-east-1"
S3_BUCKET = "media"
# The prefix with more keys than one listing page holds.
S3_MANY_PREFIX = "many/"
S3_MANY_COUNT = 1001
S3RVER_VERSION = "3.7.1"
# How long any server may take to come up; every wait here is bounded.
START_SECONDS = 30


class Unavailable(RuntimeError):
    """A server program is not installed (scripts/setup-deps.sh installs them)."""


def free_port() -> int:
    return free_ports(1)[0]


def free_ports(count: int) -> list:
    """count distinct free ports: the sockets are held together while the system picks, so
    that it never hands out one port twice."""
    held = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            held.append(s)
            s.bind((LOOPBACK, 0))
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def _die_with_parent():
    """In the child before exec: SIGKILL when the thread that started it ends, so that no
    server outlives a test that was killed."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() == 1:
        os._exit(1)


def _wait_port(port: int, proc: subprocess.Popen, what: str, log: pathlib.Path):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} stopped at start: {_tail(log)}")
        with contextlib.suppress(OSError), socket.create_connection((LOOPBACK, port), 0.5):
            return
        time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on {port} within {START_SECONDS} s")


def _tail(path: pathlib.Path) -> str:
    try:
        return path.read_text(errors="replace")[-2000:]
    except OSError:
        return "(no log)"


def s3rver_script() -> pathlib.Path:
    cache = os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache"))
    root = pathlib.Path(os.environ.get("MP_S3RVER", os.path.join(cache, "mediaprobe/s3rver")))
    return root / "node_modules/s3rver/bin/s3rver.js"


# --- certificates --------------------------------------------------------------------------


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_certificates(d: pathlib.Path):
    """A CA, a server certificate it signs for 127.0.0.1, ::1 and localhost, one it signs for
    another name, and a self-signed one for 127.0.0.1 (not from the CA)."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=mediaprobe test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)

    def leaf(name, san):
        (d / f"{name}.ext").write_text(
            f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        _openssl("req", "-new", *ec, "-keyout", f"{name}.key", "-out", f"{name}.csr",
                 "-subj", f"/CN={name}", cwd=d)
        _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext",
                 "-out", f"{name}.pem", cwd=d)

    leaf("server", "IP:127.0.0.1,IP:::1,DNS:localhost")
    leaf("wrongname", "DNS:wrong-name.invalid")
    _openssl("req", "-x509", *ec, "-keyout", "selfsigned.key", "-out", "selfsigned.pem",
             "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", cwd=d)


# --- the scripted back end: counts, cuts, changes ----------------------------------------------


def _parse_range(header, size):
    """(start, end inclusive) of a single "bytes=" range, None for none or one we ignore,
    "bad" when it cannot be satisfied."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[6:].strip().partition("-")
    try:
        if first == "":
            n = int(last)
            return (max(size - n, 0), size - 1) if n > 0 and size else "bad"
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return "bad"
    return start, min(end, size - 1)


class _Backend(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # bodies end where the connection closes: nginx chunks them
    server_version = "mediaprobe-test"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.do_GET(body=False)

    def do_GET(self, body=True):
        parts = urllib.parse.urlsplit(self.path)
        mode, _, rest = parts.path.lstrip("/").partition("/")
        if mode == "_s3verify":
            return self._verify_s3()
        if mode in ("flaky", "busy"):
            with self.server.lock:
                self.server.counts[self.path] = n = self.server.counts.get(self.path, 0) + 1
            if n <= 2:
                return self._small(503 if mode == "flaky" else 429, "try again\n")
        path = self.server.media / urllib.parse.unquote(rest)
        try:
            path = path.resolve(strict=True)
            path.relative_to(self.server.media)
            f = open(path, "rb")
        except (OSError, ValueError):
            return self._small(404, "not found\n")
        with f:
            size = os.fstat(f.fileno()).st_size
            r = _parse_range(self.headers.get("Range"), size) if mode != "streamed" else None
            if r == "bad":
                return self._small(416, "", {"Content-Range": f"bytes */{size}"})
            start, end = r if r else (0, size - 1)
            length = end - start + 1 if size else 0
            self.send_response(206 if r else 200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Accept-Ranges", "bytes")
            if r:
                total = "*" if mode == "nosize" else size
                self.send_header("Content-Range", f"bytes {start}-{end}/{total}")
            if mode not in ("chunked", "streamed"):
                self.send_header("Content-Length", str(length))
            if mode in ("changing", "changes-once"):
                with self.server.lock:
                    self.server.changes += 1
                    n = self.server.changes
                    if mode == "changes-once":
                        self.server.counts[self.path] = seen = self.server.counts.get(self.path, 0) + 1
                        n = min(seen, 2)
                self.send_header("ETag", f'"v{n}"')
                self.send_header("Last-Modified", email.utils.formatdate(1e9 + n, usegmt=True))
            self.end_headers()
            if not body:
                return
            if mode == "cut":
                length //= 2
            f.seek(start)
            while length > 0:
                chunk = f.read(min(length, 1 << 16))
                if not chunk:
                    break
                self.wfile.write(chunk)
                length -= len(chunk)

    def _small(self, status, text, headers=None):
        data = text.encode()
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def _verify_s3(self):
        """nginx's auth_request in front of the S3 store: 204 for a request rightly signed with
        AWS Signature V4 (in its headers or a presigned query), 403 otherwise, the reason in
        X-S3-Error."""
        error = check_sigv4(self.headers.get("X-Original-Method", "GET"),
                            self.headers.get("X-Original-URI", "/"), self.headers)
        self.send_response(204 if error is None else 403)
        if error:
            self.send_header("X-S3-Error", error)
        self.send_header("Content-Length", "0")
        self.end_headers()


class _BackendServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


# --- AWS Signature Version 4 --------------------------------------------------------------------


def _enc(s: str, slash=False) -> str:
    return urllib.parse.quote(s, safe="-_.~/" if slash else "-_.~")


def _signing_key(secret, date, region, service="s3"):
    k = ("AWS4" + secret).encode()
    for part in (date, region, service, "aws4_request"):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    return k


def _canonical(method, path, query_pairs, headers, signed, payload):
    canonical_uri = _enc(urllib.parse.unquote(path), slash=True) or "/"
    canonical_query = "&".join(
        f"{_enc(k)}={_enc(v)}" for k, v in sorted(query_pairs))
    lines = "".join(f"{h}:{' '.join(headers.get(h, '').split())}\n" for h in signed)
    return "\n".join([method, canonical_uri, canonical_query, lines, ";".join(signed), payload])


def sign_v4(method, url, headers, secret=S3_SECRET, key_id=S3_KEY_ID, region=S3_REGION,
            payload_hash=hashlib.sha256(b"").hexdigest(), when=None):
    """Adds the headers of a request signed with AWS Signature V4 (for uploads and tests)."""
    u = urllib.parse.urlsplit(url)
    t = time.gmtime(when if when is not None else time.time())
    amz_date = time.strftime("%Y%m%dT%H%M%SZ", t)
    headers = {**headers, "host": u.netloc, "x-amz-date": amz_date,
               "x-amz-content-sha256": payload_hash}
    low = {k.lower(): v for k, v in headers.items()}
    signed = sorted(low)
    pairs = urllib.parse.parse_qsl(u.query, keep_blank_values=True)
    creq = _canonical(method, u.path, pairs, low, signed, payload_hash)
    scope = f"{amz_date[:8]}/{region}/s3/aws4_request"
    sts = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                     hashlib.sha256(creq.encode()).hexdigest()])
    sig = hmac.new(_signing_key(secret, amz_date[:8], region), sts.encode(),
                   hashlib.sha256).hexdigest()
    headers["Authorization"] = (f"AWS4-HMAC-SHA256 Credential={key_id}/{scope}, "
                                f"SignedHeaders={';'.join(signed)}, Signature={sig}")
    return headers


def presign(method, url, expires=600, secret=S3_SECRET, key_id=S3_KEY_ID, region=S3_REGION):
    """The URL with a presigned query (AWS Signature V4) that lets anyone holding it in."""
    u = urllib.parse.urlsplit(url)
    amz_date = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
    scope = f"{amz_date[:8]}/{region}/s3/aws4_request"
    pairs = urllib.parse.parse_qsl(u.query, keep_blank_values=True) + [
        ("X-Amz-Algorithm", "AWS4-HMAC-SHA256"), ("X-Amz-Credential", f"{key_id}/{scope}"),
        ("X-Amz-Date", amz_date), ("X-Amz-Expires", str(expires)),
        ("X-Amz-SignedHeaders", "host")]
    creq = _canonical(method, u.path, pairs, {"host": u.netloc}, ["host"], "UNSIGNED-PAYLOAD")
    sts = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                     hashlib.sha256(creq.encode()).hexdigest()])
    sig = hmac.new(_signing_key(secret, amz_date[:8], region), sts.encode(),
                   hashlib.sha256).hexdigest()
    query = "&".join(f"{_enc(k)}={_enc(v)}" for k, v in pairs)
    return urllib.parse.urlunsplit((u.scheme, u.netloc, u.path, f"{query}&X-Amz-Signature={sig}", ""))


def check_sigv4(method, uri, headers, now=None):
    """None when the request is rightly signed with the store's keys, else the S3 error code."""
    now = time.time() if now is None else now
    u = urllib.parse.urlsplit(uri)
    pairs = urllib.parse.parse_qsl(u.query, keep_blank_values=True)
    query = dict(pairs)
    low = {k.lower(): v for k, v in headers.items()}
    if "X-Amz-Signature" in query:  # a presigned URL
        if query.get("X-Amz-Algorithm") != "AWS4-HMAC-SHA256":
            return "AuthorizationQueryParametersError"
        credential, signed = query.get("X-Amz-Credential", ""), query.get("X-Amz-SignedHeaders", "")
        amz_date, given = query.get("X-Amz-Date", ""), query["X-Amz-Signature"]
        payload = "UNSIGNED-PAYLOAD"
        pairs = [(k, v) for k, v in pairs if k != "X-Amz-Signature"]
        try:
            expires = int(query.get("X-Amz-Expires", "0"))
            start = time.mktime(time.strptime(amz_date, "%Y%m%dT%H%M%SZ")) - time.timezone
        except ValueError:
            return "AuthorizationQueryParametersError"
        if now > start + expires:
            return "AccessDenied"  # "Request has expired"
    else:
        auth = low.get("authorization", "")
        if not auth:
            return "AccessDenied"  # the store holds no public object
        algorithm, _, rest = auth.partition(" ")
        if algorithm != "AWS4-HMAC-SHA256":
            return "InvalidRequest"  # only Signature V4 is taken
        fields = dict(p.strip().partition("=")[::2] for p in rest.split(","))
        credential, signed, given = (fields.get("Credential", ""), fields.get("SignedHeaders", ""),
                                     fields.get("Signature", ""))
        amz_date = low.get("x-amz-date", "")
        payload = low.get("x-amz-content-sha256", hashlib.sha256(b"").hexdigest())
        try:
            when = time.mktime(time.strptime(amz_date, "%Y%m%dT%H%M%SZ")) - time.timezone
        except ValueError:
            return "AccessDenied"
        if abs(now - when) > 15 * 60:
            return "RequestTimeTooSkewed"
    parts = credential.split("/")
    if len(parts) != 5 or parts[3] != "s3" or parts[4] != "aws4_request":
        return "AuthorizationHeaderMalformed"
    key_id, date, region = parts[:3]
    if key_id != S3_KEY_ID:
        return "InvalidAccessKeyId"
    if region != S3_REGION or date != amz_date[:8]:
        return "AuthorizationHeaderMalformed"
    signed_list = signed.split(";") if signed else []
    if "host" not in signed_list:
        return "AccessDenied"
    creq = _canonical(method, u.path, pairs, low, signed_list, payload)
    sts = "\n".join(["AWS4-HMAC-SHA256", amz_date, "/".join(parts[1:]),
                     hashlib.sha256(creq.encode()).hexdigest()])
    want = hmac.new(_signing_key(S3_SECRET, date, region), sts.encode(), hashlib.sha256).hexdigest()
    return None if hmac.compare_digest(want, given) else "SignatureDoesNotMatch"


# --- nginx ----------------------------------------------------------------------------------------

_LOCATIONS = r"""
    location /plain/ { alias @MEDIA@/; }
    location /noranges/ { alias @MEDIA@/; max_ranges 0; }
    location /slow/ { alias @MEDIA@/; limit_rate_after 16k; limit_rate 1; }
    location /token/ {
        if ($mp_token = 401) { add_header WWW-Authenticate 'Bearer realm="media"' always; return 401; }
        if ($mp_token = 403) { return 403; }
        alias @MEDIA@/;
    }
    location /redirect/ {
        if ($request_uri ~ ^/redirect/(.*)$) { return 302 $scheme://$host:$server_port/plain/$1; }
    }
    location /loop/ {
        if ($request_uri ~ ^/loop/(.*)$) { return 302 $scheme://$host:$server_port/loop-again/$1; }
    }
    location /loop-again/ {
        if ($request_uri ~ ^/loop-again/(.*)$) { return 302 $scheme://$host:$server_port/loop/$1; }
    }
    location /gone/ { return 410; }
    location ~ ^/(flaky|busy|cut|chunked|streamed|nosize|changing|changes-once)/ {
        proxy_pass http://127.0.0.1:@BACKEND@;
        proxy_buffering off;
        proxy_set_header Host $host;
    }
"""

_CONFIG = r"""
daemon off;
master_process off;
worker_processes 1;
pid @WORK@/nginx.pid;
error_log @WORK@/error.log warn;
events { worker_connections 512; }
http {
    default_type application/octet-stream;
    log_format bench '$msec\t$server_port\t$connection\t$connection_requests\t$status\t'
                     '$bytes_sent\t$body_bytes_sent\t$request_time\t$request_method\t'
                     '$request_uri\t$http_range';
    access_log @WORK@/access.log bench;
    client_body_temp_path @WORK@/tmp/body;
    proxy_temp_path @WORK@/tmp/proxy;
    fastcgi_temp_path @WORK@/tmp/fastcgi;
    uwsgi_temp_path @WORK@/tmp/uwsgi;
    scgi_temp_path @WORK@/tmp/scgi;
    sendfile on;
    keepalive_timeout 30s;
    keepalive_requests 100000;
    client_max_body_size 0;
    server_tokens off;
    map $http_authorization $mp_token { "" 401; "Bearer @TOKEN@" 200; default 403; }

    server {
        listen 127.0.0.1:@HTTP@;
        server_name localhost;
@LOCATIONS@
    }
    server {
        listen 127.0.0.1:@HTTPS@ ssl;
        server_name localhost;
        ssl_certificate @WORK@/certs/server.pem;
        ssl_certificate_key @WORK@/certs/server.key;
        location /tohttp/ {
            if ($request_uri ~ ^/tohttp/(.*)$) { return 302 http://$host:@HTTP@/plain/$1; }
        }
@LOCATIONS@
    }
    server {
        listen 127.0.0.1:@SELFSIGNED@ ssl;
        ssl_certificate @WORK@/certs/selfsigned.pem;
        ssl_certificate_key @WORK@/certs/selfsigned.key;
@LOCATIONS@
    }
    server {
        listen 127.0.0.1:@WRONGNAME@ ssl;
        ssl_certificate @WORK@/certs/wrongname.pem;
        ssl_certificate_key @WORK@/certs/wrongname.key;
@LOCATIONS@
    }
@S3@
}
"""

# The S3 store's front: each request is checked by the back end (Signature V4), then passed to
# s3rver with its Host unchanged (it is part of what was signed).
_S3_SERVER = r"""
    server {
        listen 127.0.0.1:@S3@;
        listen 127.0.0.1:@S3TLS@ ssl;
        ssl_certificate @WORK@/certs/server.pem;
        ssl_certificate_key @WORK@/certs/server.key;
        location / {
            auth_request /_s3verify;
            auth_request_set $s3_error $upstream_http_x_s3_error;
            error_page 403 = @s3denied;
            proxy_pass http://127.0.0.1:@S3RVER@;
            proxy_set_header Host $http_host;
            proxy_buffering off;
            proxy_request_buffering off;
        }
        location = /_s3verify {
            internal;
            proxy_pass http://127.0.0.1:@BACKEND@/_s3verify;
            proxy_pass_request_body off;
            proxy_set_header Content-Length "";
            proxy_set_header Host $http_host;
            proxy_set_header X-Original-URI $request_uri;
            proxy_set_header X-Original-Method $request_method;
        }
        location @s3denied {
            default_type application/xml;
            return 403 '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>$s3_error</Code><Message>The request was refused: $s3_error</Message></Error>\n';
        }
    }
"""


def _fill(template: str, values: dict) -> str:
    for k, v in values.items():
        template = template.replace(f"@{k}@", str(v))
    return template


class Servers:
    """nginx (and, with s3=True, the S3 store) over media_dir, on loopback, until stop()."""

    def __init__(self, media_dir, s3=False, many_source=None):
        self.media = pathlib.Path(media_dir).resolve()
        self.s3 = s3
        self.many_source = many_source
        self.work = None
        self.procs = []
        self.backend = None
        self.urls = {}

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self) -> dict:
        if not shutil.which("nginx") and not os.path.exists("/usr/sbin/nginx"):
            raise Unavailable("nginx is not installed (scripts/setup-deps.sh installs it)")
        if self.s3 and not s3rver_script().exists():
            raise Unavailable(f"s3rver is not installed in {s3rver_script().parents[2]} "
                              "(scripts/setup-deps.sh installs it from npm)")
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="mp-servers-"))
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self.urls

    def _start(self):
        w = self.work
        for sub in ("certs", "tmp", "s3"):
            (w / sub).mkdir()
        make_certificates(w / "certs")
        self.backend = _BackendServer((LOOPBACK, 0), _Backend)
        self.backend.media = self.media
        self.backend.lock = threading.Lock()
        self.backend.counts = {}
        self.backend.changes = 0
        threading.Thread(target=self.backend.serve_forever, daemon=True).start()
        token = secrets.token_hex(16)
        s3rver_port = None
        if self.s3:
            s3rver_port = self._start_s3rver()
        # A port picked free may be taken before nginx binds it: pick again, a few times.
        for attempt in range(5):
            names = ("HTTP", "HTTPS", "SELFSIGNED", "WRONGNAME", "S3", "S3TLS")
            ports = dict(zip(names, free_ports(len(names))))
            values = {"WORK": w, "MEDIA": self.media, "BACKEND": self.backend.server_address[1],
                      "TOKEN": token, "S3RVER": s3rver_port, **ports}
            values["LOCATIONS"] = _fill(_LOCATIONS, values)
            values["S3"] = _fill(_S3_SERVER, values) if self.s3 else ""
            (w / "nginx.conf").write_text(_fill(_CONFIG, values))
            log = w / "nginx.out"
            nginx = shutil.which("nginx") or "/usr/sbin/nginx"
            with open(log, "wb") as out:
                proc = subprocess.Popen(
                    [nginx, "-p", str(w), "-e", str(w / "error.log"), "-c", str(w / "nginx.conf")],
                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                    preexec_fn=_die_with_parent)
            try:
                for k in ports if self.s3 else ("HTTP", "HTTPS", "SELFSIGNED", "WRONGNAME"):
                    _wait_port(ports[k], proc, "nginx", w / "error.log")
                break
            except RuntimeError:
                proc.kill()
                proc.wait(10)
                if attempt == 4 or "Address already in use" not in _tail(w / "error.log"):
                    raise
        self.procs.append(proc)
        base = f"http://{LOOPBACK}"
        self.urls = {
            "http": f"{base}:{ports['HTTP']}",
            "https": f"https://{LOOPBACK}:{ports['HTTPS']}",
            "https_localhost": f"https://localhost:{ports['HTTPS']}",
            "https_self_signed": f"https://{LOOPBACK}:{ports['SELFSIGNED']}",
            "https_wrong_name": f"https://{LOOPBACK}:{ports['WRONGNAME']}",
            "ca": str(w / "certs/ca.pem"),
            "token": token,
            "access_log": str(w / "access.log"),
            "error_log": str(w / "error.log"),
            "media": str(self.media),
            "work": str(w),
        }
        if self.s3:
            self.urls.update({
                "s3_endpoint": f"{base}:{ports['S3']}",
                "s3_endpoint_https": f"https://{LOOPBACK}:{ports['S3TLS']}",
                "s3_bucket": S3_BUCKET,
                "s3_key_id": S3_KEY_ID,
                "s3_secret": S3_SECRET,
                "s3_region": S3_REGION,
                "s3_many_prefix": S3_MANY_PREFIX,
                "s3_many_count": str(S3_MANY_COUNT),
            })
            self._fill_bucket(s3rver_port)

    def _start_s3rver(self) -> int:
        node = shutil.which("node") or shutil.which("nodejs")
        if not node:
            raise Unavailable("node is not installed (scripts/setup-deps.sh installs it)")
        for attempt in range(5):
            port = free_port()
            log = self.work / "s3rver.log"
            with open(log, "wb") as out:
                proc = subprocess.Popen(
                    # Its continuation tokens are DES-enciphered, which OpenSSL 3 keeps apart.
                    [node, "--openssl-legacy-provider", str(s3rver_script()), "--address", LOOPBACK, "--port", str(port),
                     "--directory", str(self.work / "s3"), "--silent", "--no-vhost-buckets",
                     "--configure-bucket", S3_BUCKET],
                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                    preexec_fn=_die_with_parent)
            try:
                _wait_port(port, proc, "s3rver", log)
                self.procs.append(proc)
                return port
            except RuntimeError:
                proc.kill()
                proc.wait(10)
                if attempt == 4 or "EADDRINUSE" not in _tail(log):
                    raise
        raise AssertionError("unreachable")

    def _fill_bucket(self, port):
        """Uploads the media folder's files (keys: their paths below it) and the many/ keys
        (copies of many_source, or of a few bytes), straight to s3rver."""
        uploads = [(p.relative_to(self.media).as_posix(), p) for p in sorted(self.media.rglob("*"))
                   if p.is_file() and not any(s.startswith(".") for s in p.relative_to(self.media).parts)]
        many = pathlib.Path(self.many_source) if self.many_source else None
        ext = many.suffix if many else ".bin"
        uploads += [(f"{S3_MANY_PREFIX}{i:04d}{ext}", many) for i in range(S3_MANY_COUNT)]
        local = threading.local()

        def put(item):
            key, path = item
            data = path.read_bytes() if path else b"not media\n"
            url = f"http://{LOOPBACK}:{port}/{S3_BUCKET}/{_enc(key, slash=True)}"
            headers = sign_v4("PUT", url, {"Content-Length": str(len(data))},
                              payload_hash=hashlib.sha256(data).hexdigest())
            # A kept connection that the store closed while it was idle (on a loaded machine
            # its keep-alive time can pass between two uploads) is made again; a PUT may be
            # sent twice.
            for attempt in range(3):
                conn = getattr(local, "conn", None)
                if conn is None:
                    conn = local.conn = http.client.HTTPConnection(LOOPBACK, port, timeout=60)
                try:
                    conn.request("PUT", urllib.parse.urlsplit(url).path, body=data, headers=headers)
                    r = conn.getresponse()
                    r.read()
                    break
                except (OSError, http.client.HTTPException):
                    conn.close()
                    local.conn = None
                    if attempt == 2:
                        raise
            if r.status != 200:
                raise RuntimeError(f"s3rver refused {key}: {r.status}")

        with ThreadPoolExecutor(8) as pool:
            list(pool.map(put, uploads))

    def requests(self):
        """The access log's lines so far, as dicts."""
        names = ("time", "port", "connection", "request", "status", "bytes", "body_bytes",
                 "request_time", "method", "uri", "range")
        try:
            lines = pathlib.Path(self.urls["access_log"]).read_text().splitlines()
        except (OSError, KeyError):
            return []
        return [dict(zip(names, line.split("\t"))) for line in lines]

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(10)
        self.procs = []
        if self.backend:
            self.backend.shutdown()
            self.backend.server_close()
            self.backend = None
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        print(f"usage: {argv[0]} MEDIA_DIR [--s3] [--many-source FILE]", file=sys.stderr)
        return 2
    many = argv[argv.index("--many-source") + 1] if "--many-source" in argv else None
    servers = Servers(argv[1], s3="--s3" in argv, many_source=many)
    stopping = threading.Event()
    # The handler only notes the signal: it runs on the main thread between two steps of its
    # own, and an Event.set() there could wait for the lock that the interrupted wait() holds.
    signalled = []
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, _frame: signalled.append(number))
    try:
        urls = servers.start()
    except Unavailable as e:
        print(f"unavailable {e}", flush=True)
        return 3
    try:
        for k, v in urls.items():
            print(f"{k} {v}")
        print("ready", flush=True)

        def watch_stdin():
            with contextlib.suppress(OSError):
                while sys.stdin.buffer.read(4096):
                    pass
            stopping.set()

        threading.Thread(target=watch_stdin, daemon=True).start()
        while not signalled and not stopping.wait(0.25):
            pass
    finally:
        servers.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
