"""The request socket /tmp/tiltd: the protocol, its bad input and the
client table, against a service without sensors (requests still run)."""
import os
import select
import socket
import time

import pytest

from sim.tiltd_record import VERIFY, Client, cmd

from .conftest import CONF, conf_text, read, wait_until


@pytest.fixture
def tiltd(start_tiltd):
    s = start_tiltd()
    s.threads_started()
    return s


def test_replies_carry_the_code_only_when_carried_out(tiltd):
    c = Client()
    for req, answer in [(5, 5), (0, 0), (6, 0), (99, 0), (-1, 0)]:
        c.request(req)
        assert c.reply() == (VERIFY, answer), req
    c.close()
    tiltd.wait_for(r"^handle_req received req -1$", 3)
    assert tiltd.count(r"^handle_req received req 99$") == 1


def test_calibrations_without_their_sensor_fail(tiltd):
    m = tiltd.mark()
    c = Client()
    for req in (1, 2):
        c.request(req)
        assert c.reply() == (VERIFY, 0)
    c.request(3)
    assert c.reply() == (VERIFY, 0)
    tiltd.wait_for("magn_ellipsoid_calibration open device first!", 3, start=m)
    tiltd.wait_for("received req 3", 3, start=m)
    out = tiltd.lines(m)
    assert out.count("please open sensor first.") == 2
    # both filter-level calls are still made, each failing on its own
    assert out.count("magn_setfilterlevel open device first!") == 2
    assert "magn_ellipsoid_calibration open device first!" in out
    c.close()


def test_wrong_verification_is_ignored_and_the_connection_kept(tiltd):
    c = Client()
    for bad in (0, VERIFY + 1, 0xFFFFFFFF):
        c.request(5, verify=bad)
        assert c.reply(0.3) is None
    c.request(5)
    assert c.reply() == (VERIFY, 5)
    tiltd.wait_for("received req 5", 3)
    assert tiltd.count("received req") == 1


def test_partial_records_are_gathered_and_never_acted_on_alone(tiltd):
    c = Client()
    whole = cmd(5)
    c.send(whole[:3])
    assert c.reply(0.3) is None
    c.send(whole[3:])
    assert c.reply() == (VERIFY, 5)
    # two records in one write: both answered, in order
    c.send(cmd(5) + cmd(6))
    assert c.reply() == (VERIFY, 5)
    assert c.reply() == (VERIFY, 0)
    c.close()
    tiltd.wait_for("received req 6", 3)   # the output may trail the replies
    # 1 to 7 bytes from clients that then leave: nothing runs
    m = tiltd.mark()
    for n in range(1, 8):
        v = Client()
        v.send(cmd(1)[:n])
        time.sleep(0.1)
        v.close()
    # all seven gone: what they sent has been read
    tiltd.wait_count("client is no longer with us", 7, m)
    assert tiltd.count("received req", m) == 0
    assert tiltd.request(5) == (VERIFY, 5)


STRAY = bytes(range(1, 8))


@pytest.mark.parametrize("stray", [STRAY[:n] for n in range(1, 8)] + [cmd(1)[:n] for n in (1, 2, 3)],
                         ids=[f"{n}-stray" for n in range(1, 8)] + [f"{n}-cut" for n in (1, 2, 3)])
def test_stray_bytes_before_a_record_do_not_shift_the_later_ones(tiltd, stray):
    c = Client()
    c.send(stray)
    time.sleep(0.2)       # read on their own
    c.request(5)
    assert c.reply() == (VERIFY, 5)
    c.send(stray + cmd(5))  # read together with the record after them
    assert c.reply() == (VERIFY, 5)
    c.request(5)
    assert c.reply() == (VERIFY, 5)
    c.close()
    assert tiltd.count("received req") == 3


def test_a_client_that_never_reads_its_replies_does_not_stop_the_others(tiltd):
    flood = Client()
    flood.sock.setblocking(False)
    data, sent = cmd(5) * 24000, 0
    try:
        while sent < len(data):
            sent += flood.sock.send(data[sent:sent + 65536])
    except BlockingIOError:
        pass
    time.sleep(1)         # its replies fill its socket
    other = Client()
    for _ in range(5):
        other.request(5)
        assert other.reply(5) == (VERIFY, 5)
        time.sleep(0.2)
    # a client whose reply cannot be written is closed (with its requests
    # unread, which the system reports as a reset), once the service is
    # through the requests it could answer
    poller = select.poll()
    poller.register(flood.sock, select.POLLRDHUP)
    assert poller.poll(60000), "the service did not close the flooding client"
    flood.sock.setblocking(True)
    flood.sock.settimeout(5)
    with pytest.raises(ConnectionResetError):
        while flood.sock.recv(65536):
            pass
    assert tiltd.request(5) == (VERIFY, 5)


def test_eight_clients_and_a_ninth(tiltd):
    m = tiltd.mark()
    cs = [Client() for _ in range(8)]
    for c in cs:
        c.request(5)
    for c in cs:
        assert c.reply() == (VERIFY, 5)
    # a reply may come before the listener has said it took the client
    assert tiltd.wait_count("accept new client", 8, m) == 8
    ninth = Client()
    assert ninth.closed_by_peer()
    cs[3].close()
    tiltd.wait_for("client is no longer with us", 3, start=m)
    tenth = Client()
    tenth.request(5)
    assert tenth.reply() == (VERIFY, 5)
    for c in cs[:3] + cs[4:]:
        c.request(5)
        assert c.reply() == (VERIFY, 5)
    assert tiltd.wait_count("accept new client", 9, m) == 9


def test_a_client_that_leaves_before_its_reply(tiltd):
    m = tiltd.mark()
    busy = Client()
    busy.request(4)   # no heading: the mounting calibration runs until its timeout
    tiltd.wait_for("begin slot is", 5, start=m)
    gone = Client()
    gone.request(2)
    gone.close()      # its request waits behind the running one
    other = Client()
    other.request(5)
    assert busy.reply(30) == (VERIFY, 4)
    assert other.reply(5) == (VERIFY, 5)
    # no heading was ever published: the turn timed out and wrote zeros
    tiltd.wait_for("timeout, writing default parameters!", 3, start=m)
    assert read(CONF) == conf_text(0, 0)
    assert tiltd.running()
    assert tiltd.request(5) == (VERIFY, 5)


def test_stale_socket_file_is_replaced(board, start_tiltd):
    with open("/tmp/tiltd", "w") as f:
        f.write("stale")
    s = start_tiltd()
    s.threads_started()
    assert s.request(5) == (VERIFY, 5)


def test_without_a_socket_the_service_runs_on(board, start_tiltd):
    os.mkdir("/tmp/tiltd")
    os.mkdir("/tmp/tiltd/busy")   # cannot be removed: the bind fails
    s = start_tiltd()
    s.wait_for(r"^bind socket /tmp/tiltd failed: ", 10)
    wait_until(lambda: os.path.exists(CONF), 6, "the first configuration pass")
    assert s.running()
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    with pytest.raises(OSError):
        c.connect("/tmp/tiltd")
