"""qvhost from the outside, through its scripting output and its editor
server: the options name the built programs (the test command passes them)."""
import os
import signal
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest


def pytest_addoption(parser):
    parser.addoption("--qvhost", required=True, help="the qvhost program")
    parser.addoption("--stub", required=True, help="the library that reports every call on stderr")
    parser.addoption("--partial", required=True, help="a library with only some of the entry points")
    parser.addoption("--out", required=True, help="a directory for the tests' files (the screenshot)")
    parser.addoption("--no-browser", action="store_true", help="leave out the tests in Chromium")


@pytest.fixture(scope="session")
def qvhost(request):
    return os.path.abspath(request.config.getoption("--qvhost"))


@pytest.fixture(scope="session")
def stub(request):
    return os.path.abspath(request.config.getoption("--stub"))


@pytest.fixture(scope="session")
def partial(request):
    return os.path.abspath(request.config.getoption("--partial"))


@pytest.fixture(scope="session")
def out_dir(request):
    d = os.path.abspath(request.config.getoption("--out"))
    os.makedirs(d, exist_ok=True)
    return d


def pytest_collection_modifyitems(config, items):
    if config.getoption("--no-browser"):
        skip = pytest.mark.skip(reason="--no-browser")
        for item in items:
            if "browser" in item.keywords:
                item.add_marker(skip)


def pytest_configure(config):
    config.addinivalue_line("markers", "browser: drives the editor page in headless Chromium")


class Server:
    """qvhost serve on a free port of the loopback, stopped with SIGINT."""

    def __init__(self, qvhost, cwd, args):
        self.stderr_path = os.path.join(cwd, "serve-stderr-%d.txt" % time.monotonic_ns())
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([qvhost, "serve", "--port", "0"] + args, cwd=cwd,
                                        stdout=subprocess.PIPE, stderr=self._stderr)
        line = self.process.stdout.readline().decode()
        if not line.startswith("http://"):
            self.process.wait(10)
            raise RuntimeError("qvhost serve did not start: " + self.stderr())
        self.url = line.strip()
        self.port = int(self.url.rsplit(":", 1)[1].strip("/"))

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def request(self, method, path, fields=None, headers=None, body=None):
        """(status, headers, body bytes); a 4xx or 5xx is an answer too."""
        data = body
        url = self.url.rstrip("/") + path
        if fields is not None:
            encoded = urllib.parse.urlencode(fields)
            if method == "GET":
                url += "?" + encoded
            else:
                data = encoded.encode()
        if method == "POST" and data is None:
            data = b""
        req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def json(self, method, path, fields=None):
        import json
        status, _, body = self.request(method, path, fields)
        assert status == 200, body
        return json.loads(body)

    def stop(self):
        """Ctrl-C; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        code = self.process.wait(30)
        self.process.stdout.close()
        self._stderr.close()
        return code


@pytest.fixture
def serve(qvhost, tmp_path):
    """serve(args) starts a server in the test's directory; each is stopped
    at the end and must exit 0."""
    started = []

    def start(args=(), cwd=None):
        s = Server(qvhost, str(cwd or tmp_path), list(args))
        started.append(s)
        return s

    yield start
    for s in started:
        code = s.stop()
        assert code == 0, s.stderr()


@pytest.fixture
def pictures(qvhost, tmp_path):
    """A --dir with pictures made by qvhost, a file that is no picture, and
    links that lead out of it; `outside` holds what they lead to."""
    pics = tmp_path / "pics"
    outside = tmp_path / "outside"
    (pics / "sub").mkdir(parents=True)
    outside.mkdir()

    def render(args, to):
        subprocess.run([qvhost, "render"] + args + ["-q", "-o", str(to)], check=True)

    render(["squares", "--variant", "3", "--size", "50x30"], pics / "pic.bmp")
    render(["zigzag", "--size", "20x20"], pics / "sub" / "deep.tga")
    render(["brick", "--size", "20x20"], outside / "secret.bmp")
    (pics / "notes.bmp").write_bytes(b"not a picture at all")
    os.symlink(outside / "secret.bmp", pics / "link.bmp")
    os.symlink(outside, pics / "away")
    os.symlink("pic.bmp", pics / "alias.bmp")  # a link that stays inside
    return pics
