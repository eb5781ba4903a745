"""The test servers themselves, checked with curl: each location answers as servers.py says,
and the S3 store takes rightly signed requests only and pages a listing of more than 1,000
keys. A folder of random bytes stands in for the media: what matters is which bytes come back."""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import urllib.parse

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import servers  # noqa: E402

SIZE = 300_000


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    d = tmp_path_factory.mktemp("media")
    (d / "blob.bin").write_bytes(os.urandom(SIZE))
    (d / "sub").mkdir()
    shutil.copy(d / "blob.bin", d / "sub" / "odd name.bin")
    return d


@pytest.fixture(scope="module")
def up(media):
    try:
        s = servers.Servers(media, s3=True)
        urls = s.start()
    except servers.Unavailable as e:
        pytest.skip(str(e))
    yield s, urls
    s.stop()
    ports = [int(urllib.parse.urlsplit(urls[k]).port) for k in ("http", "https", "s3_endpoint")]
    for port in ports:  # nothing listens any more
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", port), 1).close()
    assert not pathlib.Path(urls["work"]).exists()


def curl(*args, timeout=20):
    """(status, body, exit code) of one curl run."""
    done = subprocess.run(["curl", "-sS", "-o", "-", "-w", "\n%{http_code}", *args],
                          capture_output=True, timeout=timeout, check=False)
    body, _, status = done.stdout.rpartition(b"\n")
    return int(status or 0), body, done.returncode


# (URL below a base, curl options, status, the part of the file that comes back, curl's exit)
CASES = [
    ("plain/blob.bin", ["-r", "1000-1999"], 206, (1000, 2000), 0),
    ("plain/sub/odd%20name.bin", [], 200, (0, SIZE), 0),
    ("plain/no-such-file", [], 404, None, 0),
    ("noranges/blob.bin", ["-r", "1000-1999"], 200, (0, SIZE), 0),
    ("token/blob.bin", [], 401, None, 0),
    ("token/blob.bin", ["-H", "Authorization: Bearer wrong"], 403, None, 0),
    ("token/blob.bin", ["-H", "Authorization: Bearer @TOKEN@", "-r", "0-9"], 206, (0, 10), 0),
    ("redirect/sub/odd%20name.bin", ["-L", "-r", "5-9"], 206, (5, 10), 0),
    ("loop/blob.bin", ["-L", "--max-redirs", "8"], 302, None, 47),
    # the burst, then a byte a second at most (TLS records may carry a little more)
    ("slow/blob.bin", ["--max-time", "2"], 200, (0, "burst"), 28),
    ("cut/blob.bin", ["-r", "0-9999"], 206, (0, 5000), 18),
    ("cut/blob.bin", [], 200, (0, SIZE // 2), 18),
    ("chunked/blob.bin", ["-r", "100-199"], 206, (100, 200), 0),
    ("chunked/blob.bin", [], 200, (0, SIZE), 0),
    ("streamed/blob.bin", ["-r", "100-199"], 200, (0, SIZE), 0),
    ("changing/blob.bin", ["-r", "0-99"], 206, (0, 100), 0),
    ("gone/blob.bin", [], 410, None, 0),
]


@pytest.mark.parametrize("scheme", ["http", "https"])
@pytest.mark.parametrize("path,args,status,part,rc", CASES, ids=[f"{c[0]} {' '.join(c[1])}" for c in CASES])
def test_location(up, media, scheme, path, args, status, part, rc):
    s, urls = up
    args = [a.replace("@TOKEN@", urls["token"]) for a in args]
    got = curl("--cacert", urls["ca"], *args, f"{urls[scheme]}/{path}")
    assert got[0] == status and got[2] == rc, got[::2]
    data = (media / "blob.bin").read_bytes()
    if part == (0, "burst"):
        assert 8192 <= len(got[1]) < 65536 and got[1] == data[: len(got[1])]
    elif part:
        assert got[1] == data[part[0]:part[1]]


def test_what_each_location_says_of_itself(up):
    s, urls = up
    base = urls["http"]
    head = lambda *a: subprocess.run(["curl", "-sS", "-D", "-", "-o", "/dev/null", *a],  # noqa: E731
                                     capture_output=True, text=True, timeout=20).stdout.lower()
    assert "transfer-encoding: chunked" in head(f"{base}/chunked/blob.bin")
    assert "content-length" not in head(f"{base}/chunked/blob.bin")
    assert "content-length" not in head("-r", "0-9", f"{base}/streamed/blob.bin")
    assert "accept-ranges" not in head(f"{base}/noranges/blob.bin")
    tags = {re.search(r"etag: (\S+)", head(f"{base}/changing/blob.bin")).group(1) for _ in range(2)}
    assert len(tags) == 2
    once = [re.search(r"etag: (\S+)", head(f"{base}/changes-once/blob.bin?k=1")).group(1) for _ in range(3)]
    assert once[0] != once[1] == once[2]
    assert 'www-authenticate: bearer' in head(f"{base}/token/blob.bin")
    # https to http, and the redirect's target is the plain location
    assert f"location: {base}/plain/blob.bin" in head("--cacert", urls["ca"], f"{urls['https']}/tohttp/blob.bin")
    # 503 (429) twice for one URL, then the file; another query counts afresh
    for kind, code in (("flaky", 503), ("busy", 429)):
        u = f"{base}/{kind}/blob.bin?k=1"
        assert [curl("-r", "0-9", u)[0] for _ in range(3)] == [code, code, 206]
        assert curl(u + "2")[0] == code


def test_certificates(up):
    s, urls = up
    assert curl("--cacert", urls["ca"], f"{urls['https_localhost']}/plain/blob.bin")[0] == 200
    # without the CA, and on the self-signed and the wrongly named ports, TLS fails (60)
    for url in (urls["https"], urls["https_self_signed"], urls["https_wrong_name"]):
        ca = ["--cacert", urls["ca"]] if url != urls["https"] else []
        assert curl(*ca, f"{url}/plain/blob.bin")[2] == 60, url
    assert curl("-k", f"{urls['https_self_signed']}/plain/blob.bin")[0] == 200


def test_access_log(up):
    s, urls = up
    marker = "plain/blob.bin?logged"
    curl("-r", "10-19", f"{urls['http']}/{marker}")
    line = [r for r in s.requests() if r["uri"] == "/" + marker][-1]
    assert (line["status"], line["body_bytes"], line["range"], line["method"]) == ("206", "10", "bytes=10-19", "GET")
    assert int(line["bytes"]) > 10 and float(line["request_time"]) >= 0


def s3(urls, path, *args, secret=None, endpoint=None):
    return curl("--aws-sigv4", f"aws:amz:{urls['s3_region']}:s3",
                "--user", f"{urls['s3_key_id']}:{secret or urls['s3_secret']}",
                "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", *args,
                f"{endpoint or urls['s3_endpoint']}/{urls['s3_bucket']}/{path}")


def test_s3_signed_requests_only(up, media):
    s, urls = up
    data = (media / "blob.bin").read_bytes()
    assert s3(urls, "blob.bin", "-r", "10-19")[:2] == (206, data[10:20])
    assert s3(urls, "sub/odd%20name.bin")[:2] == (200, data)
    assert s3(urls, "no-such-key")[0] == 404
    tls = s3(urls, "blob.bin", "--cacert", urls["ca"], "-r", "0-9", endpoint=urls["s3_endpoint_https"])
    assert tls[:2] == (206, data[:10])
    wrong = s3(urls, "blob.bin", secret="not-the-secret")
    assert wrong[0] == 403 and b"SignatureDoesNotMatch" in wrong[1]
    unsigned = curl(f"{urls['s3_endpoint']}/{urls['s3_bucket']}/blob.bin")
    assert unsigned[0] == 403 and b"AccessDenied" in unsigned[1]
    # a presigned URL, and the same with its signature altered
    url = f"{urls['s3_endpoint']}/{urls['s3_bucket']}/blob.bin"
    q = servers.presign("GET", url)
    assert curl(q)[:2] == (200, data)
    assert curl(q[:-1] + ("0" if q[-1] != "0" else "1"))[0] == 403


def test_s3_listing_pages(up):
    s, urls = up
    keys, token = [], None
    for _ in range(5):
        # In sorted order and encoded: curl (7.88) signs the query as it is written.
        q = "list-type=2&prefix=" + urllib.parse.quote(urls["s3_many_prefix"], safe="")
        if token:
            q = "continuation-token=" + urllib.parse.quote(token, safe="") + "&" + q
        status, body, _ = s3(urls, "?" + q)
        assert status == 200, body
        text = body.decode()
        keys += re.findall(r"<Key>([^<]+)</Key>", text)
        m = re.search(r"<NextContinuationToken>([^<]+)<", text)
        if not m:
            break
        token = m.group(1)
    assert len(keys) == int(urls["s3_many_count"]) > 1000
    assert keys == sorted(keys) and len(set(keys)) == len(keys)


def test_program_stops_with_its_input(media):
    """Run as a program, the servers come up, say where, and go when their input closes."""
    proc = subprocess.Popen([sys.executable, servers.__file__, str(media)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    urls = {}
    for line in proc.stdout:
        if line.strip() in ("ready",) or line.startswith("unavailable"):
            break
        k, _, v = line.rstrip("\n").partition(" ")
        urls[k] = v
    if not urls:
        proc.kill()
        pytest.skip("nginx is not installed")
    assert curl(f"{urls['http']}/plain/blob.bin")[0] == 200
    proc.stdin.close()
    assert proc.wait(30) == 0
    assert not pathlib.Path(urls["work"]).exists()
