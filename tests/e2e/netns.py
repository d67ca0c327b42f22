"""Moves the calling test process into network and mount namespaces of its own.

Tests whose traffic must reach addresses other than 127.0.0.1 (a public-looking test address, or
private addresses that a guard must refuse) call `enter()` once, before any thread starts (it uses
unshare(2), which refuses multi-threaded callers). Afterwards the process and every child it starts
see only the namespace's `lo`, with the addresses given, and a private /etc/hosts and
/etc/resolv.conf: nothing they send can leave the machine or reach the host's own services.

    import netns
    ns = netns.enter(addresses=["198.18.0.1/32"], hosts={"public.test": ["198.18.0.1"]})
    # raises unittest.SkipTest with the reason when namespaces are not permitted here

Standard library only.
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import tempfile
import unittest

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18


class Namespace:
    def __init__(self, tmpdir, ipv6):
        self.tmpdir = tmpdir
        self.ipv6 = ipv6  # ::1 and the IPv6 addresses given are usable


def _libc():
    return ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)


def _check(rc, what):
    if rc != 0:
        err = ctypes.get_errno()
        raise unittest.SkipTest("%s failed (%s): network-namespace tests cannot run here" % (what, os.strerror(err)))


def enter(addresses=(), hosts=None, nameserver="127.0.0.1", resolver_timeout=1):
    """Unshares the network and mount namespaces, brings `lo` up with `addresses` (CIDR strings;
    IPv6 ones are skipped when IPv6 is off), and bind-mounts a hosts file made of `hosts`
    (name -> list of addresses) and a resolv.conf naming `nameserver` (one try of `resolver_timeout`
    seconds)."""
    if shutil.which("ip") is None:
        raise unittest.SkipTest("the ip command (iproute2) is missing: network-namespace tests cannot run here")
    libc = _libc()
    _check(libc.unshare(CLONE_NEWNET | CLONE_NEWNS), "unshare(CLONE_NEWNET | CLONE_NEWNS)")
    # Nothing mounted from here on may propagate back to the host's mount namespace.
    _check(libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "making / private")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    ipv6 = os.path.exists("/proc/net/if_inet6") and subprocess.run(
        ["ip", "-6", "addr", "show", "dev", "lo"], capture_output=True, text=True).stdout.find("::1") >= 0
    for cidr in addresses:
        if ":" in cidr and not ipv6:
            continue
        subprocess.run(["ip", "addr", "add", cidr, "dev", "lo"] + (["nodad"] if ":" in cidr else []), check=True)
    tmpdir = tempfile.mkdtemp(prefix="qv-netns-")
    hosts_path = os.path.join(tmpdir, "hosts")
    with open(hosts_path, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
        for name, addrs in (hosts or {}).items():
            for a in addrs:
                f.write("%s %s\n" % (a, name))
    resolv_path = os.path.join(tmpdir, "resolv.conf")
    with open(resolv_path, "w") as f:
        f.write("nameserver %s\noptions timeout:%d attempts:1\n" % (nameserver, resolver_timeout))
    for src, dst in ((hosts_path, "/etc/hosts"), (resolv_path, "/etc/resolv.conf")):
        _check(libc.mount(src.encode(), dst.encode(), None, MS_BIND, None), "bind-mounting " + dst)
    return Namespace(tmpdir, ipv6)
