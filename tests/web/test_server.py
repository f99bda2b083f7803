"""qvhost serve over HTTP: sessions and their instances, validated edits,
the pictures that "File:" may name, and requests that it refuses."""
import concurrent.futures
import json
import shlex
import subprocess
import time

import pytest


def session_of(server):
    return server.json("POST", "/api/session")["session"]


def values(server, session, texture):
    form = server.json("GET", "/api/form", {"session": session, "texture": texture})
    return {p["label"]: p["value"] for p in form["parameters"]}


def test_edits_are_validated_and_bad_requests_change_nothing(serve, pictures):
    server = serve(["--dir", str(pictures)])
    s = session_of(server)
    before = {t: values(server, s, t) for t in ("Brick", "Image", "Ripple")}

    def edit(texture, label, value):
        return server.request("POST", "/api/edit", {"session": s, "texture": texture, "label": label, "value": value})

    # Refused, each with a reason, and nothing changes.
    refused = [
        (edit("Brick", "B. Width", "40000"), 400, "takes a whole number"),
        (edit("Brick", "Brick", "1,2"), 400, "takes a colour"),
        (edit("Brick", "Grout", "1"), 400, 'no parameter "Grout"'),
        (edit("Ripple", "Amplitude", "nan"), 400, "takes a real number"),
        (edit("Nosuch", "x", "1"), 404, "unknown texture"),
        (edit("Image", "File:", "../outside/secret.bmp"), 403, r'".."'),
        (edit("Image", "File:", str(pictures / "pic.bmp")), 403, "relative to the --dir"),
        (edit("Image", "File:", "link.bmp"), 403, "leads outside"),
        (edit("Image", "File:", "away/secret.bmp"), 403, "leads outside"),
        (edit("Image", "File:", "sub"), 403, "not a picture file"),
        (edit("Image", "File:", "missing.bmp"), 404, "no picture"),
        (edit("Image", "File:", "notes.bmp"), 422, "no picture the library reads"),
        (server.request("POST", "/api/edit", {"session": s, "texture": "Brick"}), 400, 'lacks "label"'),
        (server.request("POST", "/api/edit", {"session": "nope", "texture": "Brick", "label": "Noise", "value": "1"}),
         404, "no such session"),
        (server.request("GET", "/api/edit", {"session": s}), 404, "no such page"),
        (server.request("POST", "/api/edit", body=b"x" * (65 * 1024),
                        headers={"Content-Type": "application/x-www-form-urlencoded"}), 413, "larger than"),
        (server.request("GET", "/api/render", {"session": s, "texture": "Brick", "size": "5000x10"}), 400, "4096"),
        (server.request("GET", "/api/render", {"session": s, "texture": "Brick", "size": "4096x4096",
                                               "samples": "16"}), 400, "samples"),
        (server.request("GET", "/api/render", {"session": s, "texture": "Brick", "samples": "0"}), 400, "samples"),
        (server.request("GET", "/api/render", {"session": s, "texture": "Brick", "variant": "2"}), 400, "variants 0 to 1"),
        (server.request("GET", "/api/render", {"session": s, "texture": "Brick", "window": "9,9,1,1"}), 400, "window"),
        (server.request("GET", "/api/render", {"session": s, "texture": "Brick", "plane": "xw"}), 400, "plane"),
        (server.request("GET", "/api/catalog", headers={"Host": "attacker.example:%d" % server.port}), 403,
         "answers requests for"),
        (server.request("POST", "/api/session", headers={"Origin": "http://attacker.example"}), 403, "other sites"),
    ]
    for (status, headers, body), want, reason in refused:
        assert status == want, body
        assert headers.get("Content-Type") == "application/json"
        import re
        assert re.search(reason, json.loads(body)["error"]), body
    for t, v in before.items():
        assert values(server, s, t) == v, t

    # Accepted: the values that validation kept come back, marked.
    status, _, body = edit("Brick", "B. Width", "0")
    assert status == 200
    brick = {p["label"]: p for p in json.loads(body)["parameters"]}
    assert brick["B. Width"]["value"] == 1 and brick["B. Width"]["changed"] is True and brick["B. Width"]["sent"] == "0"
    assert brick["Mortar"]["changed"] is False
    status, _, body = edit("Image", "File:", "sub/deep.tga")
    assert status == 200, body
    status, _, body = edit("Image", "File:", "alias.bmp")  # a link within the directory
    assert status == 200, body
    # By name: the links that lead out are left out.
    assert server.json("GET", "/api/catalog")["pictures"] == ["alias.bmp", "notes.bmp", "pic.bmp", "sub/deep.tga"]


def test_render_and_command_line_make_the_same_picture(serve, pictures, tmp_path):
    server = serve(["--dir", str(pictures)])
    s = session_of(server)
    for label, value in (("File:", "pic.bmp"), ("Vertical:", "1"), ("Noise:", "2000")):
        assert server.request("POST", "/api/edit", {"session": s, "texture": "Image", "label": label,
                                                    "value": value})[0] == 200
    view = {"session": s, "texture": "Image", "size": "48x40", "window": "-3000,100,20000,16383", "plane": "xy",
            "depth": "5", "samples": "3"}
    status, headers, png = server.request("GET", "/api/render", dict(view, download="1"))
    assert status == 200 and headers["Content-Type"] == "image/png"
    assert headers["Content-Disposition"] == 'attachment; filename="image-0.png"'
    status, _, command = server.request("GET", "/api/command", view)
    words = shlex.split(command.decode())
    assert words[1:3] == ["render", "image"]
    work = tmp_path / "elsewhere"
    work.mkdir()
    subprocess.run(words, cwd=work, check=True, capture_output=True)
    assert (work / "image-0.png").read_bytes() == png


def test_sessions_own_their_instances_until_closed_or_timed_out(serve, stub):
    server = serve(["--library", stub, "--session-timeout", "1"])
    a, b = session_of(server), session_of(server)
    edit = {"texture": "Brick", "label": "Width", "value": "7"}
    assert server.request("POST", "/api/edit", dict(edit, session=a))[0] == 200
    assert values(server, a, "Brick")["Width"] == 7
    assert values(server, b, "Brick")["Width"] == 0  # a block of its own
    assert server.stderr().count("stub: create") == 2
    # Closed: destroyed at once. Idle: destroyed after the timeout.
    assert server.request("POST", "/api/close", {"session": a})[0] == 200
    assert server.stderr().count("stub: destroy") == 1
    assert server.request("POST", "/api/ping", {"session": a})[0] == 404
    deadline = time.monotonic() + 10
    while server.stderr().count("stub: destroy") < 2 and time.monotonic() < deadline:
        time.sleep(0.1)
    assert server.stderr().count("stub: destroy") == 2
    assert server.request("POST", "/api/ping", {"session": b})[0] == 404
    # A form that cannot be read: the block made before it goes back, and
    # the server goes on.
    c = session_of(server)
    status, _, body = server.request("GET", "/api/form", {"session": c, "texture": "Tile"})
    assert status == 500 and "65 parameters" in json.loads(body)["error"]
    assert server.stderr().count("stub: destroy") == 3
    assert server.request("GET", "/api/form", {"session": c, "texture": "Brick"})[0] == 200
    # Stopping the server destroys what is still open.
    assert server.stop() == 0
    assert server.stderr().count("stub: create") == server.stderr().count("stub: destroy")


def test_many_tabs_render_at_once(serve):
    server = serve(["--threads", "2"])
    sessions = [session_of(server) for _ in range(6)]
    view = {"texture": "Marble", "size": "64x64", "samples": "2"}
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        results = list(pool.map(lambda s: server.request("GET", "/api/render", dict(view, session=s)), sessions * 3))
    assert all(r[0] == 200 for r in results)
    assert len({r[2] for r in results}) == 1
    # At most 32 tabs at once; one more is told so.
    more = [server.request("POST", "/api/session")[0] for _ in range(32 - 6 + 1)]
    assert more.count(200) == 26 and more[-1] == 429


def test_serve_command_line(qvhost, tmp_path, serve):
    taken = serve()
    cases = [
        (["--port", str(taken.port)], 1, "cannot listen on 127.0.0.1 port %d" % taken.port),
        (["--dir", str(tmp_path / "none")], 2, "is not a directory"),
        (["--port", "70000"], 2, "--port takes a whole number from 0 to 65535"),
        (["--port", "1", "--port", "2"], 2, "--port is given more than once"),
        (["--session-timeout", "0"], 2, "--session-timeout takes"),
    ]
    for args, code, message in cases:
        r = subprocess.run([qvhost, "serve"] + args, capture_output=True, cwd=tmp_path, timeout=20)
        assert r.returncode == code, (args, r.stderr)
        assert message in r.stderr.decode(), r.stderr
        assert r.stderr.decode().count("\n") == 1
    help_text = subprocess.run([qvhost, "serve", "--help"], capture_output=True).stdout.decode()
    for option in ("--port", "--listen", "--dir", "--session-timeout"):
        assert "  " + option + " " in help_text


def test_garbage_gets_answers_and_the_server_goes_on(serve, pictures):
    import socket
    server = serve(["--dir", str(pictures)])
    s = session_of(server)
    odd = ["", "\x00", "%", "%zz", "-", "99999999999999999999", "1e999", "\u00e9\u4e2d", "x" * 5000,
           "0,0,0,0,0", "../" * 50, "/", "\\\\server\\share"]
    for value in odd:
        for path, fields in (("/api/edit", {"session": s, "texture": "Image", "label": "File:", "value": value}),
                             ("/api/edit", {"session": s, "texture": "Ripple", "label": "Amplitude", "value": value}),
                             ("/api/edit", {"session": s, "texture": value, "label": value, "value": value}),
                             ("/api/form", {"session": value, "texture": "Brick"})):
            # Taken (no picture, a real number that validation brings
            # into range) or refused with a reason; never a failure.
            status, _, body = server.request("POST" if path == "/api/edit" else "GET", path, fields)
            assert status == 200 or 400 <= status < 500, (path, value, status, body)
            assert status == 200 or json.loads(body)["error"]
        for key in ("size", "window", "plane", "depth", "samples", "variant"):
            status, _, body = server.request("GET", "/api/render", {"session": s, "texture": "Brick", key: value})
            assert status in (200, 400), (key, value, status, body)
    # Requests that are no HTTP at all, or cut short.
    for raw in (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", b"GET\r\n\r\n", b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n",
                b"POST /api/edit HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 1000\r\n\r\nshort" % server.port,
                b"GET /api/catalog HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" % server.port):
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as c:
            c.sendall(raw)
            c.shutdown(socket.SHUT_WR)
            try:
                c.recv(65536)
            except OSError:
                pass
    assert server.json("GET", "/api/catalog")["textures"][0]["name"] == "Tile"
    assert values(server, s, "Brick")["B. Width"] == 4196
