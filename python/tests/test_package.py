"""The package as a user meets it: its version, its type stubs, its help
texts and its read-only records. None of these start the library."""

import ast
import inspect
import pathlib
import re
import struct

import pytest

import kelvara
from kelvara import sim as ksim

PACKAGE = pathlib.Path(kelvara.__file__).parent


def test_version_is_the_librarys():
    cmake = (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()
    project_version = re.search(r"project\(Kelvara VERSION ([0-9.]+)", cmake).group(1)
    assert kelvara.__version__ == project_version
    assert kelvara.library_version() == kelvara.VERSION == kelvara.Kelvara().GetKelvaraVersion()


def stub_names(path):
    """Top-level names of a stub, and the members of each of its classes."""
    tree = ast.parse(path.read_text())
    names, members = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names.add(node.name)
            # Methods, properties and aliases; not the attributes of instances.
            members[node.name] = {
                item.name if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))
                else item.targets[0].id
                for item in node.body
                if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Assign))}
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets)
        elif isinstance(node, ast.ImportFrom):
            names.update(alias.asname or alias.name for alias in node.names)
    return names, members


def public(names):
    return {name for name in names if not name.startswith("_") or name == "__version__"}


@pytest.mark.parametrize("module, stub", [(kelvara, "__init__.pyi"), (ksim, "sim.pyi")])
def test_stubs_match_the_package(module, stub):
    names, members = stub_names(PACKAGE / stub)
    assert public(dir(module)) - {"annotations"} <= names
    for cls, stubbed in members.items():
        if not hasattr(module, cls):
            continue
        real_class = getattr(module, cls)
        real = public(dir(real_class))
        assert public(stubbed) <= real, f"{cls}: stubbed but missing"
        # What the class has from outside the package (object, exceptions,
        # the binding's base) needs no stub.
        foreign = set().union(*(dir(base) for base in real_class.__mro__[1:]
                                if not base.__module__.startswith("kelvara")))
        own = {name for name in real - foreign if callable(getattr(real_class, name))}
        assert own <= public(stubbed), f"{cls}: not stubbed"


def commands(cls):
    return [name for name, member in inspect.getmembers(cls)
            if not name.startswith("_") and name[0].islower() and callable(member)]


@pytest.mark.parametrize("cls", [kelvara.Kelvara, kelvara.KelvaraTest])
def test_help_tells_what_each_command_returns_and_how_it_fails(cls):
    lifecycle = {"init_touch", "exit_touch", "get_kelvara_version", "get_touch_device_count",
                 "get_touch_device_infos", "events", "on_event"}
    for name in commands(cls):
        doc = inspect.getdoc(getattr(cls, name))
        assert doc and doc.startswith(name + "(") or name in {"touch_format", "max_points",
                                                             "product_model", "led_total",
                                                             "unique_id", "user_key"}, name
        if name in lifecycle:
            continue
        assert "Returns" in doc, name
        assert re.search(r"None on a failure|False on a failure|off or on a failure|None\s+"
                         r"outside", doc), name
    assert "CommandFailed" in inspect.getdoc(kelvara.Kelvara.get_touch_format)


def record(serial="AB", path=b"\\\\?\\hid#vid_f0c1&pid_0001&col03#1&2&0&0002", version=0x0101):
    data = bytearray(2356)
    struct.pack_into("<iHHHHHHIB", data, 0, 1, 3, 0xF0C1, 0x0001, version, 10, 0, 7, 1)
    data[21:21 + 9] = "Maker Ü\0".encode()[:9]
    data[277:277 + 2 * len(serial) + 2] = (serial + "\0").encode("utf-16-le")
    data[533:533 + len(path)] = path
    return kelvara.DeviceInfo.from_bytes(bytes(data))


def test_records_are_read_only_with_named_fields():
    device = record()
    assert (device.device_index, device.vendor_id, device.version, device.max_points) == \
        (3, 0xF0C1, 0x0101, 10)
    assert device.device_value == 7 and device.width_data is True
    assert device.manufacturer == "Maker Ü" and device.serial_number == "AB"
    assert device.device_path.startswith("\\\\?\\hid#vid_f0c1")
    assert device.to_bytes() == kelvara.DeviceInfo.from_bytes(device.to_bytes()).to_bytes()
    with pytest.raises(AttributeError):
        device.vendor_id = 1
    with pytest.raises(ValueError):
        kelvara.DeviceInfo.from_bytes(bytes(100))
    # The same controller: ids, version and path; nothing else counts.
    assert record(serial="CD") == device and hash(record(serial="CD")) == hash(device)
    assert record(version=0x0102) != device
    assert record(path=b"\\\\?\\HID#vid_f0c1&pid_0001&col03#1&2&0&0002") != device


def test_readme_example_runs(capsys):
    readme = (pathlib.Path(__file__).parents[2] / "README.md").read_text()
    section = readme[readme.index("\n## Python\n"):]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    exec(compile(example, "README.md", "exec"), {})
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "Kelvara Touch Controller 0xff KV-T215 IR Touch Frame"
    assert [line.split()[0] for line in lines[1:]] == ["<kelvara.Arrival", "<kelvara.Frame",
                                                        "<kelvara.Frame"]


def test_controller_state_and_gesture_arguments_are_checked():
    simulator = ksim.Simulator()
    bad = [({"max_points": "ten"}, TypeError), ({"max_points": 256}, ValueError),
           ({"edge_readings": b"\x01"}, ValueError), ({"unique_id": "text"}, TypeError),
           ({"signal_data": [1, 2]}, TypeError), ({"no_such_state": 1}, TypeError)]
    for state, error in bad:
        with pytest.raises(error):
            simulator.add_controller(**state)
    with pytest.raises(ValueError):
        ksim.Contact(32 * 8, 0, 0)
    with pytest.raises(ValueError):
        ksim.tap(0, 0x10000, 0)
