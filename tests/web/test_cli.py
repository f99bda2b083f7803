"""qvhost's output for scripts: list --json and pictures on stdout."""
import io
import json
import re
import subprocess

from PIL import Image

def run(qvhost, *args, **kw):
    return subprocess.run([qvhost] + list(args), capture_output=True, **kw)


def text_defaults(qvhost, texture):
    """The defaults that the text list shows, as label -> text."""
    out = run(qvhost, "list", texture).stdout.decode()
    values = {}
    for line in out.splitlines():
        m = re.match(r"^    (.+?)  +(color|int|real|flag|file)  +(.*)$", line) or \
            re.match(r"^    (.+?)  +(file) *()$", line)
        if m:
            values[m.group(1)] = m.group(3)
    return values


def as_text(param):
    v, t = param["default"], param["type"]
    if t == "color":
        return ",".join(str(c) for c in v)
    if t == "flag":
        return "1" if v else "0"
    return str(v)


def test_list_json_has_every_texture_with_the_text_lists_form(qvhost):
    r = run(qvhost, "list", "--json")
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""
    data = json.loads(r.stdout)
    # The ten textures of the text list, in its order, with its ordinals and symbols.
    heads = re.findall(r"^(\w+) \(ordinal (\d+), (\w+)\): ", run(qvhost, "list").stdout.decode(), re.M)
    assert len(heads) == 10
    assert [(t["name"], str(t["ordinal"]), t["symbol"]) for t in data["textures"]] == heads
    for t in data["textures"]:
        assert t["available"] is True
        assert t["symbol"] and t["exportName"].startswith("@" + t["symbol"])
        assert [v["variant"] for v in t["variants"]] == list(range(len(t["variants"])))
        assert all(v["name"] for v in t["variants"])
        defaults = text_defaults(qvhost, t["name"])
        assert {p["label"]: as_text(p) for p in t["parameters"]} == defaults, t["name"]
        for p in t["parameters"]:
            kind = {"color": list, "int": int, "real": (int, float), "flag": bool, "file": str}[p["type"]]
            assert isinstance(p["default"], kind), p
    one = json.loads(run(qvhost, "list", "zigzag", "--json").stdout)
    assert [t["name"] for t in one["textures"]] == ["ZigZag"]
    assert len(one["textures"][0]["variants"]) == 3


def test_list_json_marks_what_a_partial_library_lacks(qvhost, partial):
    data = json.loads(run(qvhost, "list", "--json", "--library", partial).stdout)
    by_name = {t["name"]: t for t in data["textures"]}
    assert by_name["Simple"]["available"] is True
    assert by_name["Simple"]["parameters"] == []
    brick = by_name["Brick"]
    assert brick["available"] is False
    assert brick["parameters"] is None
    assert "has no entry point QVBrick" in brick["reason"]
    assert len(brick["variants"]) == 2


def test_a_picture_piped_from_stdout(qvhost, tmp_path):
    png = subprocess.run([qvhost, "render", "marble", "--size", "40x30", "--format", "png", "-o", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True, cwd=tmp_path).stdout
    picture = Image.open(io.BytesIO(png))
    assert picture.format == "PNG" and picture.size == (40, 30)
    # The same bytes as the file, and nothing else in the directory.
    assert list(tmp_path.iterdir()) == []
    run(qvhost, "render", "marble", "--size", "40x30", "-o", "m.png", cwd=tmp_path)
    assert (tmp_path / "m.png").read_bytes() == png
    for fmt, magic in (("bmp", b"BM"), ("tga", None)):
        data = run(qvhost, "render", "marble", "--size", "40x30", "--format", fmt, "-o", "-", cwd=tmp_path).stdout
        assert Image.open(io.BytesIO(data)).size == (40, 30)
        if magic:
            assert data.startswith(magic)


def run_on_terminal(qvhost, cwd, *args):
    """qvhost with stderr on a terminal: (exit status, what the terminal got)."""
    import os
    import pty
    master, slave = pty.openpty()
    p = subprocess.Popen([qvhost] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave,
                         cwd=cwd)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the program
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    return p.wait(), seen.decode(errors="replace")


def test_no_picture_to_a_terminal(qvhost, tmp_path):
    import os
    import pty
    master, slave = pty.openpty()
    r = subprocess.run([qvhost, "render", "simple", "--format", "png", "-o", "-"], stdout=slave,
                       stderr=subprocess.PIPE, cwd=tmp_path)
    os.close(slave)
    os.close(master)
    assert r.returncode == 2
    assert r.stderr == b"qvhost: -o - would write the picture to a terminal: redirect standard output or pipe it\n"


def test_the_progress_bar_covers_sampling_and_encoding(qvhost, tmp_path):
    code, seen = run_on_terminal(qvhost, tmp_path, "render", "simple", "--variant", "5", "--size", "1024x1024", "-o",
                                 "big.png")
    assert code == 0
    frames = [f for f in seen.split("\r") if f.startswith("rendering [")]
    assert any("sampling" in f for f in frames), seen
    encoding = [f for f in frames if "encoding PNG" in f]
    assert encoding and all(" 50% " in f or "100% " in f for f in encoding), seen
    assert "qvhost: wrote big.png: Simple variant 5, 1024x1024 pixels" in seen
    # Quiet: nothing at all.
    code, seen = run_on_terminal(qvhost, tmp_path, "render", "simple", "--size", "1024x1024", "-o", "q.bmp", "-q")
    assert code == 0 and seen == ""
    # The gallery counts its pictures and the contact sheet.
    code, seen = run_on_terminal(qvhost, tmp_path, "gallery", "-o", "g", "--size", "16x16")
    assert code == 0
    assert "gallery [" in seen and "contact-sheet.png" in seen
