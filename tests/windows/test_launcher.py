"""Brivane.exe under Wine, started in case folders whose python\\pythonw.exe and python\\python.exe
are the recording stub (python_stub.cpp).

Each case writes the launcher's exact command line for launch_runner (launch_runner.cpp), which
starts it and records its full exit code. The stub records how it was started. A message box is
found on the virtual display with xdotool, read with box_text (box_text.cpp), saved as a PNG under
build/windows/screens/ and dismissed with the Return key.
"""
import colorsys
import dataclasses
import re
import shutil
import subprocess
import time

import pytest

from conftest import DIST, PROGRAMS, SCREENS, launcher_version_strings, require

MISSING_FILES = "Brivane's Python files are missing. Please reinstall Brivane."
START_FAILED = "Couldn't start Brivane."
ABNORMAL_END = ("Brivane closed unexpectedly (error code {code}).\n\nIf this keeps happening, "
                "email {email} and include brivane_crash.log from the Brivane folder, if there is one.")

# Set in the launcher's own environment: it must hand the child PYTHONNOUSERSITE=1 and neither of
# the other two.
FOREIGN_PYTHON = {"PYTHONPATH": "C:\\elsewhere\\lib", "PYTHONHOME": "C:\\elsewhere",
                  "PYTHONNOUSERSITE": "0"}

BOX_TIMEOUT = 30
COMMAND_LINE_CAPACITY = 1040  # the launcher's buffer, terminator included
OWN_PATH_CAPACITY = 260


@dataclasses.dataclass
class Case:
    name: str
    command_line: str = '"{exe}"'  # the launcher's own command line; {exe} is its full path
    tail: str = ""  # the argument tail the child must get
    interpreters: tuple = ("pythonw.exe", "python.exe")  # stub copies in the python folder
    interpreter_folder: bool = False  # python\pythonw.exe is a folder: it exists but cannot start
    script: bool = True
    app_exit: int = 0  # the stub's exit code
    folder: str = ""  # under C:\, default cases\<name>
    started: str = "pythonw.exe"  # the interpreter started, "" for none
    box: str = ""  # "missing", "start" or "warning"
    exit: int = 0  # the launcher's exit code


def long_tail(length):
    return " " + "x" * (length - 1)


def child_prefix_length(folder, interpreter):
    return len(f'"{folder}\\python\\{interpreter}" -X utf8 "{folder}\\brivane.py"')


LONG_LINE_FOLDER = "cases\\long_line"
# The longest child command line that fits the buffer, and one character more.
LONGEST_TAIL = long_tail(COMMAND_LINE_CAPACITY - 1 - child_prefix_length(f"C:\\{LONG_LINE_FOLDER}",
                                                                         "pythonw.exe"))
TOO_LONG_TAIL = LONGEST_TAIL + "x"


def deep_folder(path_length):
    """A folder under C:\\cases in which Brivane.exe has a full path of path_length characters."""
    folder = "cases\\deep"
    remaining = path_length - len("C:\\") - len(folder) - len("\\Brivane.exe")
    while remaining > 101:  # each part costs its length plus a backslash
        folder += "\\" + "d" * 100
        remaining -= 101
    assert remaining >= 2
    return folder + "\\" + "d" * (remaining - 1)


CASES = [
    # The argument tail: everything after the program name, verbatim.
    Case("quoted_name_and_arguments", '"{exe}" --debug x', " --debug x", folder="Apps\\Brivane"),
    Case("no_arguments", '"{exe}"', ""),
    Case("unquoted_name_and_arguments", "{exe} a b", " a b"),
    Case("tab_inside_unquoted_name", "{exe}\tx y", " y"),
    Case("tab_but_no_space_after_unquoted_name", "{exe}\tx", ""),
    Case("text_right_after_closing_quote", '"{exe}"abc', "abc"),
    Case("no_closing_quote", '"{exe} a b', ""),
    Case("tail_kept_verbatim", '"{exe}"  "two words"\t x ', '  "two words"\t x '),
    Case("longest_command_line", '"{exe}"' + LONGEST_TAIL, LONGEST_TAIL, folder=LONG_LINE_FOLDER),
    # Which interpreter is started, and what the launcher does not check.
    Case("only_python_exe", interpreters=("python.exe",), started="python.exe"),
    Case("only_pythonw_exe", interpreters=("pythonw.exe",)),
    Case("missing_script", script=False),
    # Failures before the start.
    Case("no_interpreter", interpreters=(), started="", box="missing", exit=1),
    Case("interpreter_cannot_start", interpreters=(), interpreter_folder=True, started="",
         box="start", exit=1),
    Case("command_line_one_too_long", '"{exe}"' + TOO_LONG_TAIL, started="", box="start", exit=1,
         folder=LONG_LINE_FOLDER),
    # 259 characters still pass the own-path check; the interpreter paths beside it are then cut
    # to their buffer and fail the existence test.
    Case("longest_own_path", folder=deep_folder(OWN_PATH_CAPACITY - 1), started="", box="missing",
         exit=1),
    # The application's exit code.
    Case("application_exit_1", app_exit=1, exit=1),
    Case("application_exit_ctrl_c", app_exit=0xC000013A, exit=0xC000013A),
    Case("application_exit_2", app_exit=2, box="warning", exit=2),
    Case("application_access_violation", app_exit=0xC0000005, box="warning", exit=0xC0000005),
]


@dataclasses.dataclass
class Box:
    caption: str
    text: str
    buttons: list
    icon: str


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)


def find_box(runner):
    """The X window of the launcher's message box, once it is shown."""
    deadline = time.monotonic() + BOX_TIMEOUT
    while time.monotonic() < deadline:
        found = xdotool("search", "--onlyvisible", "--name", "^Brivane$").stdout.split()
        if found:
            return found[-1]
        if runner.poll() is not None:
            pytest.fail("the launcher ended without showing a message box")
        time.sleep(0.1)
    pytest.fail(f"no message box within {BOX_TIMEOUT} s")


def icon_kind(window):
    """"error" for the red stop icon, "warning" for the amber triangle, from the box's pixels."""
    ppm = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"],
                         capture_output=True, timeout=30).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    assert header and header.group(3) == b"255", "unexpected picture format"
    pixels = ppm[header.end():]
    red = amber = 0
    for i in range(0, len(pixels) - 2, 3):
        h, s, v = colorsys.rgb_to_hsv(pixels[i] / 255, pixels[i + 1] / 255, pixels[i + 2] / 255)
        if s > 0.5 and v > 0.4:
            if h < 0.05 or h > 0.95:
                red += 1
            elif 0.06 < h < 0.17:
                amber += 1
    if max(red, amber) < 50:
        return "none"
    return "error" if red > amber else "warning"


def read_box(wine, runner, name):
    window = find_box(runner)
    try:
        caption = xdotool("getwindowname", window).stdout.rstrip("\n")
        controls = wine.run(require(PROGRAMS / "box_text.exe"), "Brivane", timeout=60).stdout
        rows = [line.split("\t", 1) for line in controls.splitlines() if "\t" in line]
        texts = [text.replace("\\n", "\n") for kind, text in rows if kind == "Static" and text]
        buttons = [text for kind, text in rows if kind == "Button"]
        SCREENS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", window, str(SCREENS / f"{name}.png")], check=True,
                       timeout=30)
        icon = icon_kind(window)
        assert runner.poll() is None, "the launcher did not wait for its message box"
    finally:
        xdotool("windowfocus", window)
        xdotool("key", "Return")
    return Box(caption, "\n".join(texts), buttons, icon)


def set_up_folder(folder, case):
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "python").mkdir(parents=True)
    shutil.copy(require(DIST / "Brivane.exe"), folder)
    for interpreter in case.interpreters:
        shutil.copy(require(PROGRAMS / "python_stub.exe"), folder / "python" / interpreter)
    if case.interpreter_folder:
        (folder / "python" / "pythonw.exe").mkdir()
    if case.script:
        (folder / "brivane.py").write_text("# the application's script is not run by the stub\n")
    (folder / "python" / "exit_code.txt").write_text(f"0x{case.app_exit:X}")


def read_record(path):
    if not path.exists():
        return None
    return dict(line.split("=", 1) for line in path.read_text(encoding="utf-8").splitlines())


def expected_box(case, support_email):
    """The text and icon of the message box a case must show."""
    if case.box == "missing":
        return MISSING_FILES, "error"
    if case.box == "start":
        return START_FAILED, "error"
    return ABNORMAL_END.format(code=f"0x{case.app_exit:08X}", email=support_email), "warning"


@pytest.fixture(scope="module")
def support_email():
    return launcher_version_strings()["Comments"].rpartition("Support: ")[2]


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.name)
def test_launcher(case, wine, support_email):
    folder = wine.drive_c / (case.folder or f"cases\\{case.name}").replace("\\", "/")
    set_up_folder(folder, case)
    win_folder = wine.windows_path(folder)
    exe = f"{win_folder}\\Brivane.exe"
    (folder / "launch.txt").write_text(f"{exe}\n{case.command_line.format(exe=exe)}\n",
                                       encoding="utf-8", newline="")

    runner = wine.start(require(PROGRAMS / "launch_runner.exe"), win_folder, env=FOREIGN_PYTHON)
    try:
        box = read_box(wine, runner, case.name) if case.box else None
    finally:
        wine.wait(runner)
    launcher_exit = (folder / "exit.txt").read_text()
    record = read_record(folder / "python" / "record.txt")

    assert launcher_exit == f"0x{case.exit:08X}"
    if case.started:
        assert record is not None, "the interpreter was not started"
        interpreter = f"{win_folder}\\python\\{case.started}"
        assert record["program"] == interpreter
        assert record["command_line"] == f'"{interpreter}" -X utf8 "{win_folder}\\brivane.py"{case.tail}'
        assert record["current_directory"] == win_folder
        assert (record["PYTHONNOUSERSITE"], record["PYTHONPATH"], record["PYTHONHOME"]) == \
            ("1", "<unset>", "<unset>")
    else:
        assert record is None, "the interpreter was started"

    if case.box:
        text, icon = expected_box(case, support_email)
        assert box.caption == "Brivane"
        assert box.text == text
        assert box.buttons == ["OK"]
        assert box.icon == icon
