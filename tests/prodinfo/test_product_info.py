"""Product and device information against the simulated microcontroller."""
import os

import pytest

from .driver import drive

FEATURES_0105 = "| PPP | DIY_VOICE | DATA_DOWNLOAD "


def test_write_keeps_a_backup_in_the_user_area(board, mcu):
    a = drive(board, "write_product_info", 0x0002, 0x0105)
    assert a.result == 6
    assert mcu.peek(55, 6) == bytes.fromhex("020005010000")
    assert mcu.peek(141, 6) == bytes.fromhex("020005010000")
    assert mcu.writes() == [(55, b"\x02\x00"), (57, b"\x05\x01\x00\x00"), (141, bytes.fromhex("020005010000"))]


def test_write_reports_a_failed_mask_but_not_a_failed_backup(board, mcu):
    from sim.i2c_mcu import NAKED, PASS
    mcu.inject(PASS, times=2)
    mcu.inject(NAKED, times=3)     # the backup
    assert drive(board, "write_product_info", 0x0002, 0x0105).result == 6
    mcu.clear()
    mcu.inject(NAKED, times=3)     # the edition mask
    assert drive(board, "write_product_info", 0x0004, 0x01).result == -1
    assert mcu.peek(57, 4) == b"\x01\x00\x00\x00"
    assert mcu.peek(141, 6) == bytes.fromhex("040001000000")   # the backup holds what was asked


def test_read_recovers_lost_masks_from_the_backup(board, mcu):
    mcu.poke(1, b"SN000042")
    mcu.poke(141, bytes.fromhex("020005010000"))
    a = drive(board, "read_product_info")
    assert mcu.peek(55, 6) == bytes.fromhex("020005010000")
    assert (55, bytes.fromhex("020005010000")) in mcu.writes()
    assert a.stdout == ["Product Info:", "Edition:Professional", "Supported Functions:", FEATURES_0105,
                        "record 0x2 0x105 SN000042"]


def test_read_of_present_masks_writes_nothing(board, mcu):
    mcu.poke(55, bytes.fromhex("4000ff010000"))
    a = drive(board, "read_product_info")
    assert mcu.writes() == []
    assert a.stdout[:4] == ["Product Info:", "Edition:Taviro", "Supported Functions:",
                            "| PPP | 3G | LBS | DIY_VOICE | REMOTE_NOTIFICATION "]
    assert a.stdout[4] == "| REMOTE_CONNECT | REMOTE_UPGRADE | REMOTE_CONFIG | DATA_DOWNLOAD "


def test_unreadable_backup_is_not_written_back(board, mcu):
    from sim.i2c_mcu import PASS, WRONG_TAG
    for _ in range(2):
        mcu.inject(PASS)                  # a mask reads as 0
        mcu.inject(WRONG_TAG, times=3)    # its backup cannot be read
        mcu.inject(PASS)                  # the mask once more
    a = drive(board, "read_product_info")
    assert mcu.writes() == []
    assert mcu.reads() == [(55, 2)] + [(141, 6)] * 3 + [(55, 2), (57, 4)] + [(141, 6)] * 3 + [(57, 4), (1, 8)]
    assert "Edition:unknown" in a.stdout


@pytest.mark.parametrize("mask", [0xFFFF, 0x0003])
def test_lost_edition_information_ends_the_process(board, mcu, mask):
    mcu.poke(55, mask.to_bytes(2, "little") + b"\x01\x00\x00\x00")
    p = board.run("prodinfo_driver", "read_product_info")
    assert p.status == 255
    assert p.stdout == [f"Critical error: Product info lost< function:{mask} >!!!!"]


def test_device_information_printout(board, mcu):
    mcu.poke(1, b"AB123456")
    mcu.poke(117, b"00:1a:2b:3c:4d:5e".ljust(20, b"\0"))
    mcu.poke(115, b"\x02")
    mcu.poke(111, (3301).to_bytes(2, "little") + (65535).to_bytes(2, "little"))
    mcu.poke(55, bytes.fromhex("0400" "05010000"))
    a = drive(board, "print_device_info")
    assert a.stdout == ["", "-" * 51,
                        "Product Info:", "Edition:Network", "Supported Functions:", FEATURES_0105,
                        "sn          : AB123456",
                        "mac         : 00:1a:2b:3c:4d:5e",
                        "language    : English",
                        "adc_8v      : 3301",
                        "adc_12v     : 65535",
                        "-" * 52]


def test_device_information_with_a_full_mac_and_an_odd_language(board, mcu):
    mcu.poke(117, b"M" * 20 + b"XYZ")
    mcu.poke(115, b"\x07")
    mcu.poke(55, bytes.fromhex("0002" "00000000"))
    a = drive(board, "print_device_info")
    assert "mac         : " + "M" * 20 in a.stdout
    assert "language    : unknown" in a.stdout
    assert "Edition:unknown" in a.stdout


def test_device_information_of_an_absent_microcontroller(board, mcu):
    os.remove(mcu.node)
    a = drive(board, "print_device_info", timeout=120)
    assert a.stdout == ["", "-" * 51,
                        "Product Info:", "Edition:unknown", "Supported Functions:", "",
                        "sn          : ", "mac         : ", "language    : mute",
                        "adc_8v      : 0", "adc_12v     : 0", "-" * 52]
