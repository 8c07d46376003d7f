"""The binding's ctypes structs against the library it loads: the sizes the library reports, the
defaults bft8x_config_init_sized writes read back from the binding's offsets, decode info read back
from its offsets, and the refusal of a library whose layouts the binding cannot use."""

import ctypes

import numpy as np
import pytest

import bft8
from bft8 import decoder as binding
from binding_support import SEED, add_wave, seeded_noise

POISON = 0xA5  # a byte no default is made of


@pytest.fixture(scope="module")
def lib():
    return binding._library()


@pytest.mark.parametrize("which,struct", [(binding._STRUCT_CONFIG, binding._Config),
                                          (binding._STRUCT_DECODE_INFO, binding._Info),
                                          (binding._STRUCT_RECORD, binding._Record)])
def test_library_reports_the_bindings_sizes(lib, which, struct):
    assert lib.bft8x_struct_size(which) == ctypes.sizeof(struct)


def test_unknown_struct_has_no_size(lib):
    assert lib.bft8x_struct_size(99) == binding._E_ARGUMENT


def poisoned(struct):
    value = struct()
    ctypes.memset(ctypes.byref(value), POISON, ctypes.sizeof(value))
    return value


@pytest.mark.parametrize("protocol", [bft8.FT8, bft8.FT4])
def test_defaults_read_back_from_the_bindings_offsets(lib, protocol):
    # Every field is written: a field read from the wrong offset would show the poison or a
    # neighbour's default.
    config = poisoned(binding._Config)
    assert lib.bft8x_config_init_sized(ctypes.byref(config), ctypes.sizeof(config), protocol) == 0
    assert {name: getattr(config, name) for name, _ in binding._Config._fields_} == {
        "size": ctypes.sizeof(config), "protocol": protocol, "sample_rate": 12000, "freq_min": 100.0,
        "freq_max": 3100.0, "decoder": bft8.DECODER_BEST, "effort": 3, "start_time": 0.0, "passes": 4,
        "time_budget_ms": 0, "predictions": 0}


def test_decode_info_reads_back_from_the_bindings_offsets(lib):
    rate = 12000
    audio = seeded_noise(16 * rate, 0.1, SEED)
    with bft8.Decoder(bft8.FT8, rate, decoder=bft8.DECODER_BASIC, passes=1) as decoder:
        for i, text in enumerate(("CQ AA1AA FN42", "AA1AA W9XYZ R-15")):
            add_wave(audio, decoder.encode(text, 800.0 + 600.0 * i).samples, rate // 2)
        info = poisoned(binding._Info)
        info.size = ctypes.sizeof(info)
        samples = np.ascontiguousarray(audio, dtype=np.float32)
        pointer = samples.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
        records = (binding._Record * 1)()
        n = lib.bft8x_decode(decoder._open(), pointer, len(samples), records, 1, ctypes.byref(info))
    assert n == 1
    assert records[0].text in (b"CQ AA1AA FN42", b"AA1AA W9XYZ R-15")
    assert (info.size, info.passes, info.out_of_time, info.truncated) == (ctypes.sizeof(info), 1, 0, 1)
    assert 2 <= info.candidates < 10000


def test_a_struct_larger_than_the_librarys_is_refused(lib):
    class Newer(ctypes.Structure):
        _fields_ = binding._Config._fields_ + [("appended", ctypes.c_int)]

    config = poisoned(Newer)
    as_config = ctypes.cast(ctypes.byref(config), ctypes.POINTER(binding._Config))
    assert lib.bft8x_config_init_sized(as_config, ctypes.sizeof(config), bft8.FT8) == binding._E_VERSION
    assert bytes(config) == bytes([POISON]) * ctypes.sizeof(config), "nothing written"
    assert lib.bft8x_config_init_sized(as_config, ctypes.sizeof(binding._Config), bft8.FT8) == 0
    config.size = ctypes.sizeof(config)
    handle = ctypes.c_void_p()
    assert lib.bft8x_decoder_create(as_config, ctypes.byref(handle)) == binding._E_VERSION
    assert not handle.value


class FakeLibrary:
    """Reports chosen struct sizes, as a library of another version would."""

    def __init__(self, **change):
        self.sizes = {binding._STRUCT_CONFIG: ctypes.sizeof(binding._Config),
                      binding._STRUCT_DECODE_INFO: ctypes.sizeof(binding._Info),
                      binding._STRUCT_RECORD: ctypes.sizeof(binding._Record)}
        for which, delta in change.items():
            self.sizes[getattr(binding, "_STRUCT_" + which.upper())] += delta

    def bft8x_struct_size(self, which):
        return self.sizes[which]


@pytest.mark.parametrize("change,accepted", [({}, True), ({"config": 8, "decode_info": 4}, True),
                                             ({"record": 4}, False), ({"record": -4}, False),
                                             ({"config": -4}, False), ({"decode_info": -4}, False)])
def test_binding_refuses_a_library_whose_layouts_it_cannot_use(change, accepted):
    # A newer library of the same major version has larger growing structs and the same records.
    if accepted:
        binding._check_layouts(FakeLibrary(**change))
    else:
        with pytest.raises(OSError):
            binding._check_layouts(FakeLibrary(**change))
