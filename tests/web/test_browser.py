"""The editor page in headless Chromium: every texture's form and preview,
edits validated by the library, zoom, pan and the tiled view, a second tab,
and a downloaded PNG that is qvhost render's picture byte for byte."""
import os
import shlex
import shutil
import subprocess
import time

import pytest

pytestmark = pytest.mark.browser

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

from conftest import Server  # noqa: E402

DIGEST = """
const img = document.getElementById('preview');
const c = document.createElement('canvas');
c.width = img.naturalWidth; c.height = img.naturalHeight;
const g = c.getContext('2d');
g.drawImage(img, 0, 0);
const d = g.getImageData(0, 0, c.width, c.height).data;
let h = 0, white = true;
for (let i = 0; i < d.length; i++) { h = (h * 31 + d[i]) >>> 0; if (d[i] !== 255) white = false; }
return [c.width, c.height, h, white];
"""


@pytest.fixture(scope="module")
def editor(request, tmp_path_factory):
    """(server, driver, pictures, downloads): one server and one browser for the module."""
    qvhost = os.path.abspath(request.config.getoption("--qvhost"))
    base = tmp_path_factory.mktemp("editor")
    pics, downloads = base / "pics", base / "downloads"
    pics.mkdir()
    downloads.mkdir()
    # A picture whose way up shows: red along x, green along y.
    subprocess.run([qvhost, "render", "simple", "--size", "50x30", "-q", "-o", str(pics / "pic.bmp")], check=True)
    server = Server(qvhost, str(base), ["--dir", str(pics), "--session-timeout", "30"])
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--window-size=1400,1000", "--force-device-scale-factor=1"):
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    service = webdriver.chrome.service.Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    try:
        yield server, driver, pics, downloads
    finally:
        driver.quit()
        assert server.stop() == 0, server.stderr()


def settle(driver, timeout=30):
    """Waits for the page to have sent its edits and shown its newest render."""
    WebDriverWait(driver, timeout).until(lambda d: d.execute_script(
        "const a = window.qvEditor && window.qvEditor.activity;"
        "return a && a.renders > 0 && a.edits === 0 && !a.rendering && !a.renderPending && a.commands === 0"))


def fresh(editor):
    server, driver, _, _ = editor
    driver.get(server.url)
    settle(driver)
    assert driver.find_element(By.ID, "status").get_attribute("class") != "error"
    return driver


def digest(driver):
    return driver.execute_script(DIGEST)


def pick(driver, texture):
    Select(driver.find_element(By.ID, "texture")).select_by_value(texture)
    settle(driver)


def param(driver, label):
    return driver.find_element(By.CSS_SELECTOR, '.param[data-label="%s"]' % label)


def row(driver, label):
    return driver.find_element(By.CSS_SELECTOR, 'tr[data-label="%s"]' % label)


def type_into(driver, element, text):
    driver.execute_script("arguments[0].value = arguments[1];"
                          "arguments[0].dispatchEvent(new Event('change', {bubbles: true}));", element, text)
    settle(driver)


def test_every_texture_gets_its_form_and_a_preview(editor):
    server, _, _, _ = editor
    driver = fresh(editor)
    catalog = server.json("GET", "/api/catalog")
    seen = set()
    for texture in catalog["textures"]:
        pick(driver, texture["name"])
        labels = [e.get_attribute("data-label") for e in driver.find_elements(By.CSS_SELECTOR, "#form tr[data-label]")]
        assert labels == [p["label"] for p in texture["parameters"]]
        for p in texture["parameters"]:
            assert param(driver, p["label"]).get_attribute("data-type") == p["type"]
        variants = Select(driver.find_element(By.ID, "variant")).options
        assert len(variants) == len(texture["variants"])
        width, height, h, _ = digest(driver)
        assert (width, height) == (512, 512)
        seen.add(h)
    assert len(seen) == len(catalog["textures"])  # ten different pictures


def test_edits_come_back_validated_and_change_the_preview(editor):
    server, driver, _, _ = editor
    driver = fresh(editor)
    pick(driver, "Brick")
    before = digest(driver)
    # A colour through its picker: the library's units come back.
    picker = row(driver, "Brick").find_element(By.CSS_SELECTOR, "input[type=color]")
    driver.execute_script("arguments[0].value = '#00ff00';"
                          "arguments[0].dispatchEvent(new Event('input', {bubbles: true}));", picker)
    settle(driver)
    assert param(driver, "Brick").get_attribute("value") == "0,16383,0"
    green = digest(driver)
    assert green != before
    # An integer that validation raises: the kept value, marked.
    type_into(driver, param(driver, "B. Width"), "0")
    assert param(driver, "B. Width").get_attribute("value") == "1"
    assert "changed" in row(driver, "B. Width").get_attribute("class")
    assert "validation changed 0 to 1" in row(driver, "B. Width").text
    assert digest(driver) != green
    type_into(driver, param(driver, "B. Width"), "1500")
    assert "changed" not in row(driver, "B. Width").get_attribute("class")
    # A value that does not fit: the reason, and the value kept before.
    type_into(driver, param(driver, "Brick"), "1,2")
    assert "takes a colour" in driver.find_element(By.ID, "status").text
    assert param(driver, "Brick").get_attribute("value") == "0,16383,0"

    # A picture for Image, then a flag.
    pick(driver, "Image")
    assert digest(driver)[3] is True  # no picture: white
    Select(param(driver, "File:")).select_by_value("pic.bmp")
    settle(driver)
    upright = digest(driver)
    assert upright[3] is False
    param(driver, "Vertical:").click()
    settle(driver)
    assert param(driver, "Vertical:").is_selected()
    assert digest(driver) != upright
    session = driver.execute_script("return window.qvEditor.state.session")
    form = server.json("GET", "/api/form", {"session": session, "texture": "Image"})
    assert {p["label"]: p["value"] for p in form["parameters"]}["Vertical:"] is True


def test_zoom_pan_samples_and_the_tiled_view(editor):
    driver = fresh(editor)
    pick(driver, "Squares")
    window = lambda: driver.execute_script("return window.qvEditor.state.window")  # noqa: E731
    assert window() == [0, 0, 16383, 16383]
    frame = driver.find_element(By.ID, "frame")
    # The wheel zooms in at the pointer: here the middle of the picture.
    driver.execute_script("""
        const f = arguments[0], box = f.getBoundingClientRect();
        f.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: box.left + box.width / 2,
                                                 clientY: box.top + box.height / 2, bubbles: true, cancelable: true}));
    """, frame)
    settle(driver)
    u0, v0, u1, v1 = window()
    assert (u1 - u0 + 1, v1 - v0 + 1) == (13107, 13107)
    # (within the frame's border of a pixel)
    assert abs((u0 + u1) / 2 - 8191.5) <= 40 and abs((v0 + v1) / 2 - 8191.5) <= 40
    assert driver.find_element(By.ID, "u0").get_attribute("value") == str(u0)
    zoomed = digest(driver)
    # Dragging pans: to the right by a quarter of the picture shows what lay left.
    ActionChains(driver).move_to_element(frame).click_and_hold().move_by_offset(128, 0).release().perform()
    settle(driver)
    a0, b0, a1, b1 = window()
    assert (b0, b1) == (v0, v1) and a1 - a0 == u1 - u0 and abs((u0 - a0) - 13107 / 4) <= 13107 / 100
    assert digest(driver) != zoomed
    Select(driver.find_element(By.ID, "samples")).select_by_value("4")
    settle(driver)
    assert "samples=4" in driver.execute_script("return window.qvEditor.activity.lastUrl")
    driver.find_element(By.ID, "tiled").click()
    tiles = driver.find_element(By.ID, "tiles")
    assert tiles.is_displayed() and not driver.find_element(By.ID, "preview").is_displayed()
    assert tiles.value_of_css_property("background-size") == "170.667px 170.667px"
    driver.find_element(By.ID, "reset").click()
    settle(driver)
    assert window() == [0, 0, 16383, 16383]


def test_downloaded_png_is_qvhost_renders_picture(editor, tmp_path):
    server, driver, pics, downloads = editor
    qvhost = server.process.args[0]
    driver = fresh(editor)
    pick(driver, "Brick")
    Select(driver.find_element(By.ID, "variant")).select_by_value("1")
    settle(driver)
    type_into(driver, param(driver, "B. Width"), "3000")
    type_into(driver, param(driver, "Mortar"), "100,200,16000")
    for field, value in (("u0", "-5000"), ("v1", "20000"), ("depth", "77")):
        type_into(driver, driver.find_element(By.ID, field), value)
    Select(driver.find_element(By.ID, "plane")).select_by_value("xz")
    Select(driver.find_element(By.ID, "samples")).select_by_value("2")
    settle(driver)
    type_into(driver, driver.find_element(By.ID, "download-size"), "96x64")
    driver.find_element(By.ID, "download").click()
    target = downloads / "brick-1.png"
    deadline = time.monotonic() + 30
    while not (target.exists() and not list(downloads.glob("*.crdownload"))) and time.monotonic() < deadline:
        time.sleep(0.1)
    downloaded = target.read_bytes()

    # The same settings, written here as a user would type them.
    (tmp_path / "mine").mkdir()
    subprocess.run([qvhost, "render", "brick", "--variant", "1", "--set", "B. Width=3000", "--set",
                    "Mortar=100,200,16000", "--size", "96x64", "--window=-5000,0,16383,20000", "--plane", "xz",
                    "--depth", "77", "--samples", "2", "-o", "mine.png", "-q"], cwd=tmp_path / "mine", check=True)
    assert (tmp_path / "mine" / "mine.png").read_bytes() == downloaded

    # The command line that the page gives makes it too, from anywhere.
    command = driver.find_element(By.ID, "command").text
    words = shlex.split(command)
    assert words[:3] == [qvhost, "render", "brick"]
    (tmp_path / "theirs").mkdir()
    subprocess.run(words, cwd=tmp_path / "theirs", check=True, capture_output=True)
    assert (tmp_path / "theirs" / "brick-1.png").read_bytes() == downloaded
    script = driver.execute_script(
        "return await (await fetch(document.getElementById('command-download').href)).text()")
    assert script == "#!/bin/sh\n" + command + "\n"


def test_tabs_have_instances_of_their_own(editor):
    server, _, _, _ = editor
    driver = fresh(editor)
    first = driver.current_window_handle
    pick(driver, "Brick")
    type_into(driver, param(driver, "B. Width"), "1111")
    mine = driver.execute_script("return window.qvEditor.state.session")
    driver.switch_to.new_window("tab")
    driver.get(server.url)
    settle(driver)
    pick(driver, "Brick")
    assert param(driver, "B. Width").get_attribute("value") == "4196"  # a new block
    type_into(driver, param(driver, "B. Width"), "2222")
    theirs = driver.execute_script("return window.qvEditor.state.session")
    assert theirs != mine
    width = lambda s: {p["label"]: p["value"] for p in server.json(  # noqa: E731
        "GET", "/api/form", {"session": s, "texture": "Brick"})["parameters"]}["B. Width"]
    assert (width(mine), width(theirs)) == (1111, 2222)
    # A closed tab gives its session back.
    driver.close()
    driver.switch_to.window(first)
    deadline = time.monotonic() + 10
    while server.request("POST", "/api/ping", {"session": theirs})[0] != 404 and time.monotonic() < deadline:
        time.sleep(0.2)
    assert server.request("POST", "/api/ping", {"session": theirs})[0] == 404
    assert width(mine) == 1111


def test_screenshot_for_the_readme(editor, out_dir):
    """The README's picture of the editor: an edit that validation changed,
    marked, and the preview at 4 x 4 samples."""
    driver = fresh(editor)
    pick(driver, "Ripple")
    type_into(driver, param(driver, "Number Waves"), "9")
    type_into(driver, param(driver, "Amplitude"), "0.8")
    type_into(driver, param(driver, "Color2"), "2000,6000,12000")
    Select(driver.find_element(By.ID, "samples")).select_by_value("4")
    settle(driver)
    assert "changed" in row(driver, "Number Waves").get_attribute("class")
    path = os.path.join(out_dir, "editor.png")
    driver.save_screenshot(path)
    assert os.path.getsize(path) > 10000
