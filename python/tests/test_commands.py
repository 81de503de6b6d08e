"""Every command family end to end against a virtual controller, and how
the module reports failures and refuses bad arguments."""

import pytest

import kelvara


def test_touch_format_modes_raw_and_width_data(start):
    s = start()
    k, d, c = s.kelvara, s.device, s.controller
    assert k.set_multi_touch_mode(d)
    assert k.get_touch_format(d) == kelvara.FORMAT_MULTI_TOUCH
    assert k.SetSingleTouchMode(d) and k.touch_format(d) == kelvara.FORMAT_SINGLE_TOUCH
    # One slot changed, the other kept.
    assert k.disable_touch(d, kelvara.SLOT_2)
    assert c.state()["touch_format"] == (kelvara.FORMAT_SINGLE_TOUCH, kelvara.FORMAT_TOUCH_OFF)
    assert k.get_touch_format(d, kelvara.SLOT_2) == kelvara.FORMAT_TOUCH_OFF
    assert k.enable_touch(d, slot=kelvara.SLOT_BOTH)
    assert c.state()["touch_format"] == (kelvara.FORMAT_TOUCH_ON, kelvara.FORMAT_TOUCH_ON)

    assert k.enable_raw_data(d, kelvara.SLOT_1)
    assert c.state()["raw_data"] == (True, False)
    assert k.disable_raw_data(d)
    assert c.state()["raw_data"][0] is False

    assert k.enable_touch_width_data(d)
    assert c.width_data
    assert k.get_touch_device_infos()[0].width_data
    assert k.disable_touch_width_data(d)
    assert not k.get_touch_device_infos()[0].width_data


def test_settings_block(start):
    s = start()
    k, d, c = s.kelvara, s.device, s.controller
    assert k.set_all_enable(d, False) and k.get_all_enable(d) is False
    assert k.set_all_enable(d, True) and k.get_all_enable(d) is True
    assert k.disable_right_click(d) and k.get_right_click_enable(d) is False
    assert k.enable_right_click(d) and k.GetRightClickEnable(d) is True
    assert k.set_right_click_time(d, 1234) and k.get_right_click_time(d) == 1234
    assert k.set_right_click_range(d, 200) and k.get_right_click_range(d) == 200
    assert k.enable_wheel(d) and k.get_wheel_enable(d) is True
    assert k.disable_wheel(d) and k.get_wheel_enable(d) is False
    assert k.set_wheel_sensitivity(d, 9) and k.get_wheel_sensitivity(d) == 9
    assert k.disable_drag(d) and k.get_drag_enable(d) is False
    assert k.enable_drag(d) and k.get_drag_enable(d) is True
    state = c.state()
    assert (state["right_click_time"], state["right_click_range"], state["wheel_sensitivity"]) \
        == (1234, 200, 9)


def test_identity_and_maintenance(start):
    s = start(max_points=7, product_model="Model Ü", unique_id=b"\x01\x02\x03\xff",
              user_key=b"old")
    k, d, c = s.kelvara, s.device, s.controller
    assert d.max_points == 7 and k.get_max_point_number(d) == 7
    assert k.get_product_model(d) == "Model Ü"
    assert k.get_unique_id(d) == b"\x01\x02\x03\xff"
    parameters = c.state()["test_parameters"]
    assert k.get_led_total(d) == (parameters[2], parameters[3])
    assert (k.get_x_led_total(d), k.get_y_led_total(d)) == (parameters[2], parameters[3])

    assert k.get_user_key(d) == b"old"
    assert k.set_user_key_in_memory(d, b"new key")
    assert k.user_key(d) == b"new key"
    assert k.reload_memory_user_key_from_storage(d) and k.get_user_key(d) == b"old"
    assert k.set_user_key_in_memory(d, b"kept") and k.save_memory_user_key_to_storage(d)
    assert c.state()["user_key_storage"] == b"kept"

    assert k.set_signal_init(d) and c.state()["signal_init_count"] == 1
    reply = k.send_data(d, bytes([0xFC, 0x08, 0x00]), reply_length=8)
    assert reply[:3] == bytes([0xFC, 0x08, 0x80]) and reply[5] == 7
    assert len(reply) == 8
    assert k.device_restart(d) and c.state()["restart_count"] == 1


def test_factory_tests(start):
    signal = bytes(range(100))
    s = start(signal_data={3: signal}, edge_readings=b"\x01\x02\x03\x04\x05",
              test_parameters=[1, 2, 30, 40])
    t, d, c = s.tests, s.device, s.controller
    total = t.get_test_total(d)
    assert total.value_count == 4 and total.values == (1, 2, 30, 40)
    assert t.get_test_signal_data(d, 3, 10, 20) == signal[10:30]
    assert t.get_test_signal_data(d, 3, 60, 55) == signal[60:100]
    assert t.get_edge_adc(d) == b"\x01\x02\x03\x04\x05"

    one = t.get_test_value(d, kelvara.TEST_TYPE_1, True)
    assert (one.test_type, one.flag) == (1, True)
    both = t.get_all_test_value(d, kelvara.TEST_TYPE_1)
    assert (both.first.value0, both.first.group_a) == (one.value0, one.group_a)
    assert both.second.flag is False
    every = t.get_total_test_value(d)
    assert every.type1.first.group_b == one.group_b
    assert every.type2.second.test_type == 2

    assert t.set_agc_value(d, 0x40, True, False, kelvara.TEST_TYPE_2, 0x1FF)
    assert c.state()["gain"] == bytes([1, 0, 2, 0xFF, 0x01, 0x40])
    assert t.set_ton_enable(d, True) and t.get_ton_enable(d) is True
    assert t.SetTonEnable(d, False) and t.GetTonEnable(d) is False


def test_failures_are_none_or_false_and_raise_on_request(start):
    s = start()
    k, t, d, c = s.kelvara, s.tests, s.device, s.controller
    c.silent = True
    empty = [
        (lambda: k.get_touch_format(d, timeout=5), None),
        (lambda: k.get_right_click_time(d, timeout=5), None),
        (lambda: k.get_product_model(d, timeout=5), None),
        (lambda: k.get_unique_id(d, timeout=5), None),
        (lambda: k.get_led_total(d, timeout=5), None),
        (lambda: k.send_data(d, b"\xfc\x08\x00", timeout=5), None),
        (lambda: k.enable_wheel(d, timeout=5), False),
        (lambda: k.set_right_click_time(d, 5, timeout=5), False),
        (lambda: k.get_wheel_enable(d, timeout=5), False),
        (lambda: t.get_test_total(d, timeout=5), None),
        (lambda: t.get_edge_adc(d, timeout=5), None),
        (lambda: t.set_ton_enable(d, True, timeout=5), False),
    ]
    for call, result in empty:
        assert call() is result

    k.raise_on_failure = True
    strict_tests = kelvara.KelvaraTest(raise_on_failure=True)
    raising = [
        (lambda: k.get_touch_format(d, timeout=5), "GetTouchFormat"),
        (lambda: k.EnableWheel(d, timeout=5), "EnableWheel"),
        (lambda: k.get_user_key(d, timeout=5), "GetUserKey"),
        (lambda: k.get_led_total(d, timeout=5), "GetLedTotal"),
        (lambda: strict_tests.get_test_value(d, 0, True, timeout=5), "GetTestValue"),
    ]
    for call, command in raising:
        with pytest.raises(kelvara.CommandFailed) as failure:
            call()
        assert failure.value.command == command
    # A switch read cannot tell "off" from a failure, so it does not raise.
    assert k.get_drag_enable(d, timeout=5) is False

    c.silent = False
    assert k.get_touch_format(d) == kelvara.FORMAT_TOUCH_ON


def test_bad_arguments_raise_before_anything_is_sent(start):
    s = start()
    k, t, d, c = s.kelvara, s.tests, s.device, s.controller
    bad = [
        (lambda: k.get_touch_format("not a record"), TypeError),
        (lambda: k.enable_wheel(None), TypeError),
        (lambda: k.get_touch_format(d, timeout=-1), ValueError),
        (lambda: k.get_touch_format(d, timeout=1.5), TypeError),
        (lambda: k.get_touch_format(d, slot=3), ValueError),
        (lambda: k.enable_touch(d, slot=0), ValueError),
        (lambda: k.set_multi_touch_mode(d, 7), ValueError),
        (lambda: k.set_right_click_time(d, 0x10000), ValueError),
        (lambda: k.set_right_click_range(d, 256), ValueError),
        (lambda: k.set_wheel_sensitivity(d, -1), ValueError),
        (lambda: k.set_user_key_in_memory(d, bytes(57)), ValueError),
        (lambda: k.set_user_key_in_memory(d, "text"), TypeError),
        (lambda: k.send_data(d, b"\xfc\x08"), ValueError),
        (lambda: k.send_data(d, bytes(65)), ValueError),
        (lambda: k.send_data(d, b"\xfc\x08\x00", reply_length=0), ValueError),
        (lambda: t.get_test_value(d, 3, True), ValueError),
        (lambda: t.get_test_signal_data(d, 256, 0, 10), ValueError),
        (lambda: t.get_test_signal_data(d, 0, 0, 10, length=(0, 256)), ValueError),
        (lambda: t.set_agc_value(d, 0x100, True, True, 0, 0), ValueError),
    ]
    before = c.request_count
    for call, error in bad:
        with pytest.raises(error):
            call()
    assert c.request_count == before


def test_records_of_a_controller_not_held_fail():
    # Before init_touch nothing is held: a record of zeros names nothing.
    record = kelvara.DeviceInfo.from_bytes(bytes(2356))
    k = kelvara.Kelvara()
    assert k.get_touch_device_count() == 0
    assert k.get_touch_format(record, timeout=5) is None
    assert k.enable_touch(record) is False
    assert kelvara.KelvaraTest().get_edge_adc(record, timeout=5) is None
