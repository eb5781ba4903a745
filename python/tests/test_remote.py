"""probe(), probe_many() and probe_bag() of media that is not a local file: objects on the
loopback servers (nginx over HTTP, the S3 store) and file objects (open(), io.BytesIO, a pipe,
fsspec's HTTP files). Each answer is the local answer for the same file."""

import errno
import io
import os
import pathlib
import subprocess
import urllib.parse

import pytest

import mediaprobe
from conftest import real_files, start_servers


def answer(record, *, named=True):
    """A record without what depends on where the bytes came from. A file object without a
    name has no extension to name its container by (FileFormat)."""
    drop = {"file", "Read"} | (set() if named else {"FileFormat"})
    return {k: v for k, v in record.items() if k not in drop}


def outcome(call, *args, **kw):
    try:
        return answer(call(*args, **kw))
    except mediaprobe.ProbeError as e:
        return (e.errno, e.reason)


class _S3Env:
    """The S3 store's endpoint and credentials in the environment while it lives."""

    KEYS = ("AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
            "AWS_PROFILE")

    def __init__(self, urls):
        self.saved = {k: os.environ.get(k) for k in self.KEYS}
        os.environ.update(AWS_ENDPOINT_URL=urls["s3_endpoint"], AWS_ACCESS_KEY_ID=urls["s3_key_id"],
                          AWS_SECRET_ACCESS_KEY=urls["s3_secret"], AWS_REGION=urls["s3_region"])
        os.environ.pop("AWS_PROFILE", None)
        self.prefix = f"s3://{urls['s3_bucket']}/"

    def restore(self):
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


@pytest.fixture(scope="module")
def s3_env(remote):
    env = _S3Env(remote.urls)
    yield env.prefix
    env.restore()


def check_everywhere(path, rel, http, s3):
    """The answer for the file at path is the local one over HTTP, S3 (both below rel) and as
    file objects: open(), an fsspec HTTP file and a nameless io.BytesIO."""
    import fsspec

    local = outcome(mediaprobe.probe, path)
    url = http + urllib.parse.quote(rel)
    assert outcome(mediaprobe.probe, url) == local, ("http", rel)
    assert outcome(mediaprobe.probe, s3 + rel) == local, ("s3", rel)
    with open(path, "rb") as f:
        assert outcome(mediaprobe.probe, f) == local, ("open()", rel)
    if isinstance(local, dict):
        with fsspec.filesystem("http").open(url, "rb") as f:
            assert answer(mediaprobe.probe(f)) == local, ("fsspec", rel)
        with open(path, "rb") as f:
            nameless = io.BytesIO(f.read())
        assert answer(mediaprobe.probe(nameless), named=False) == answer(
            mediaprobe.probe(path), named=False), ("io.BytesIO", rel)


def test_objects_and_file_objects_answer_as_local_files(media_files, remote, s3_env):
    for path in media_files:
        check_everywhere(path, os.path.basename(path), remote.urls["http"] + "/plain/", s3_env)


def test_the_real_corpus_over_http_s3_and_file_objects_answers_as_local_files():
    files, root = real_files()
    if not files:
        pytest.skip(f"no real files in {root} (the package registry was out of reach)")
    s = start_servers(str(root), s3=True)
    env = _S3Env(s.urls)
    try:
        for path in files:
            rel = pathlib.Path(path).relative_to(root).as_posix()
            check_everywhere(path, rel, s.urls["http"] + "/plain/", env.prefix)
    finally:
        env.restore()
        s.stop()


def test_a_pipe_is_probed_from_its_first_budget(media):
    path = media / "mkv_h264_aac.mkv"
    if not path.exists():
        path = media / "mp4_h264_aac.mp4"
    with subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE) as p:
        record = mediaprobe.probe(p.stdout)  # named by its descriptor: no extension
    assert answer(record, named=False) == answer(mediaprobe.probe(str(path)), named=False)
    # A stream longer than the budget whose index lies beyond it says so.
    with subprocess.Popen(["cat", str(media / "mp4_h264_aac.mp4")], stdout=subprocess.PIPE) as p:
        with pytest.raises(mediaprobe.ProbeError, match="would be needed"):
            mediaprobe.probe(p.stdout, budget=8192)


def test_a_seekable_file_object_stops_at_the_budget(media):
    path = media / "mp4_h264_aac.mp4"
    size = path.stat().st_size
    for make in (lambda: open(path, "rb"), lambda: io.BytesIO(path.read_bytes())):
        with make() as f:
            with pytest.raises(mediaprobe.ProbeError) as e:
                mediaprobe.probe(f, budget=size // 4)
        assert e.value.reason == f"cannot be read as media: more than {size // 4} bytes would be needed"
        with make() as f:  # a budget that holds the file reads it
            assert answer(mediaprobe.probe(f, budget=size), named=False) == answer(
                mediaprobe.probe(str(path)), named=False)


@pytest.mark.parametrize("where,number", [
    ("/plain/no-such-file.mp4", errno.ENOENT),
    ("/gone/mp4_h264_aac.mp4", errno.ENOENT),
    ("/token/mp4_h264_aac.mp4", errno.EACCES),
])
@pytest.mark.parametrize("timeout", [None, 30])
def test_server_refusals_are_os_errors(remote, where, number, timeout):
    with pytest.raises(mediaprobe.ProbeError) as e:
        mediaprobe.probe(remote.urls["http"] + where, timeout=timeout)
    assert e.value.errno == number
    assert e.value.reason.startswith("HTTP ")


def test_headers_reach_the_server_and_never_the_process_list(remote, media):
    url = remote.urls["http"] + "/token/mp4_h264_aac.mp4"
    header = ["Authorization: Bearer " + remote.urls["token"]]
    local = answer(mediaprobe.probe(str(media / "mp4_h264_aac.mp4")))
    assert answer(mediaprobe.probe(url, headers=header)) == local
    assert answer(mediaprobe.probe(url, headers=header, timeout=30)) == local
    got = list(mediaprobe.probe_many([url, url], headers=header, jobs=2))
    assert [answer(r) for r in got] == [local, local]
    for bad in ["no colon here", "X-A: b\r\nHost: elsewhere", "X-A: b\rX-B: c"]:
        with pytest.raises(ValueError):
            mediaprobe.probe(url, headers=[bad])


def test_probe_bag_reads_the_objects_on_its_workers(media_files, remote, s3_env):
    import dask

    import mediaprobe.dask

    names = [os.path.basename(p) for p in media_files[:12]]
    urls = [s3_env + n for n in names]
    with dask.config.set(scheduler="threads"):
        got = mediaprobe.dask.probe_bag(urls, partition_size=5).compute()
    want = list(mediaprobe.probe_many(media_files[:12]))
    assert [r["file"] for r in got] == urls
    assert [answer(r) for r in got] == [answer(r) for r in want]


def test_the_catalogue_example_takes_a_prefix_and_a_list_of_urls(remote, s3_env, tmp_path):
    import json
    import sys

    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "catalog.py"
    listed = tmp_path / "urls.txt"
    http = remote.urls["http"] + "/plain/"
    listed.write_text("# two\n" + "".join(f"{http}{n}\n" for n in ["mp4_h264_aac.mp4", "random.avi"]))
    kept = ["--catalog", str(tmp_path / "kept.db")]
    for source, count, extra in [(s3_env + "many/", int(remote.urls["s3_many_count"]), []),
                                 (listed, 2, []), (listed, 2, kept)]:
        out = tmp_path / ("out-" + str(count) + "-" + str(len(extra)))
        done = subprocess.run(
            [sys.executable, str(example), str(source), str(out), "--partition-size", "400"]
            + extra, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        records = [json.loads(line) for p in sorted(out.glob("part-*.jsonl"))
                   for line in p.read_text().splitlines()]
        assert len(records) == count
        assert done.stdout.splitlines()[0] == f"files: {count}"
    names = mediaprobe.list_objects(s3_env + "many/")
    assert names == sorted(names) and all(n.startswith(s3_env + "many/") for n in names)


def test_a_catalogue_of_a_prefix_and_of_a_list_of_urls(remote, s3_env, tmp_path):
    import mediaprobe.dask

    prefix = s3_env + "details/"
    count = len(mediaprobe.list_objects(prefix))
    catalog = mediaprobe.Catalog(tmp_path / "objects.db")
    first = catalog.scan(prefix, jobs=2)
    assert (first["new"], first["probed"]) == (count, count)
    again = catalog.scan([prefix])
    assert (again["unchanged"], again["probed"]) == (count, 0)
    names = sorted(r["file"] for r in catalog.records())
    assert names == mediaprobe.list_objects(prefix)

    listed = tmp_path / "urls.txt"
    http = remote.urls["http"] + "/plain/"
    listed.write_text("".join(f"{http}{n}\n" for n in ["mp4_h264_aac.mp4", "random.avi"]))
    fed = mediaprobe.dask.scan_catalog(catalog, [], files_from=listed, partition_size=1)
    assert (fed["new"], fed["probed"]) == (2, 2)
    assert mediaprobe.dask.scan_catalog(catalog, [], files_from=listed)["probed"] == 0
    assert {r["file"] for r in catalog.records()} >= {http + "mp4_h264_aac.mp4", http + "random.avi"}
