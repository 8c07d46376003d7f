"""The shipped files as Windows sees them: exports, imports, subsystem, version block and icon."""
import re
import subprocess

import pytest

from conftest import DIST, SOURCE, launcher_resources, launcher_version_strings, require

OBJDUMP = "x86_64-w64-mingw32-objdump"

EXPORTS = {"bft8_encode", "bft8_decode", "bft8_check", "bft8_decode2", "bft8_set_hthr",
           "bft8_set_scale"}

# What a clean 64-bit Windows provides: the kernel, the window manager, the C runtime (old and
# universal). Anything else, a MinGW runtime DLL above all, would be missing on the user's machine.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll"}
SYSTEM_DLL_PREFIXES = ("api-ms-win-crt-", "api-ms-win-core-")


def private_headers(name):
    result = subprocess.run([OBJDUMP, "-p", str(require(DIST / name))], capture_output=True,
                            text=True, check=True)
    return result.stdout


def exported_names(headers):
    table = headers.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return []
    names = []
    for line in table[1].splitlines()[1:]:
        match = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
        if not match:
            break
        names.append(match.group(1))
    return names


def imported_dlls(headers):
    return [m.group(1) for m in re.finditer(r"^\s*DLL Name:\s*(\S+)", headers, re.M)]


def version_script_names():
    text = (SOURCE / "codec" / "api" / "bft8.map").read_text()
    block = text.split("global:", 1)[1].split("local:", 1)[0]
    return sorted(n.strip() for n in block.split(";") if n.strip())


def def_file_names():
    lines = (SOURCE / "codec" / "api" / "bft8.def").read_text().splitlines()
    exports = lines[[line.strip() for line in lines].index("EXPORTS") + 1:]
    return sorted(line.strip() for line in exports if line.strip())


def test_dll_exports_exactly_the_six_plain_names():
    names = exported_names(private_headers("bft8.dll"))
    assert sorted(names) == sorted(EXPORTS)


def test_reentrant_dll_exports_exactly_the_headers_names():
    header = (SOURCE / "include" / "bft8x.h").read_text()
    declared = re.findall(r"^BFT8X_EXPORT\b[^;(]*?\b(bft8x_\w+)\s*\(", header, re.M)
    assert len(declared) >= 12
    assert sorted(exported_names(private_headers("bft8x.dll"))) == sorted(declared)


def test_export_lists_of_both_platforms_agree():
    assert def_file_names() == version_script_names()


@pytest.mark.parametrize("name", ["bft8.dll", "bft8x.dll", "Brivane.exe"])
def test_imports_only_windows_system_dlls(name):
    dlls = imported_dlls(private_headers(name))
    assert dlls, "no import table found"
    foreign = [d for d in dlls
               if d.lower() not in SYSTEM_DLLS and not d.lower().startswith(SYSTEM_DLL_PREFIXES)]
    assert foreign == []


@pytest.mark.parametrize("name", ["bft8.dll", "bft8x.dll"])
def test_library_imports_no_user_interface(name):
    dlls = {d.lower() for d in imported_dlls(private_headers(name))}
    assert dlls.isdisjoint({"user32.dll", "gdi32.dll", "comctl32.dll"})


@pytest.mark.parametrize("name", ["bft8.dll", "bft8x.dll", "Brivane.exe"])
def test_built_for_x86_64(name):
    assert "file format pei-x86-64" in private_headers(name)


def test_launcher_is_a_graphical_program():
    match = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", private_headers("Brivane.exe"), re.M)
    assert match and int(match.group(1), 16) == 2  # IMAGE_SUBSYSTEM_WINDOWS_GUI


@pytest.fixture(scope="module")
def resources():
    return launcher_resources()


def test_launcher_version_block(resources):
    rc = resources
    assert re.search(r"^\s*FILEVERSION 1, 0, 4, 16$", rc, re.M)
    assert re.search(r"^\s*PRODUCTVERSION 1, 0, 4, 16$", rc, re.M)
    assert 'BLOCK "040904B0"' in rc.upper()  # U.S. English, Unicode
    assert re.search(r'VALUE "Translation", 0x409, 1200', rc)
    strings = launcher_version_strings()
    for key in ("FileDescription", "InternalName", "ProductName"):
        assert strings.get(key) == "Brivane", key
    assert strings.get("OriginalFilename") == "Brivane.exe"
    assert strings.get("FileVersion") == "1.0.4.16"
    assert strings.get("ProductVersion") == "1.0.4.16"
    assert strings.get("CompanyName")
    assert strings.get("LegalCopyright")
    description, _, address = strings.get("Comments", "").partition(" Support: ")
    assert description and re.fullmatch(r"[^@\s]+@[^@\s]+\.[^@\s]+", address), strings.get("Comments")


def test_launcher_icon_group(resources):
    group = resources.split("RT_GROUP_ICON", 1)
    assert len(group) == 2, "no icon group"
    entries = re.findall(r'^\s*"\\(\d{3})\\(\d{3})\\000\\000", (\d+), (\d+),', group[1], re.M)
    sizes = sorted(int(width, 8) or 256 for width, height, planes, bits in entries)
    assert sizes == [16, 24, 32, 48, 64, 128, 256]
    assert all(width == height and bits == "32" for width, height, planes, bits in entries)
