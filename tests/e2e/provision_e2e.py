#!/usr/bin/env python3
"""zinth-provision as a script or a person at a terminal uses it, on a private network.

Two network namespaces made here (scripts/lib/private-network.sh) hold the computer and the
device simulator, so that every packet, the broadcast included, stays off the machine's own
network. A packet capture on the device's side of the link, with the kernel's times, shows
what the tool sent and when. Needs root; without it the test is skipped (exit 77).

    provision_e2e.py PROVISION SIM README [CASE...]

CASE is one of: interrupt, prompt, post, stall, count, readme, streams (all when none is given).
"""

import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import check_json_schema  # noqa: E402
PC_ADDRESS = "192.168.4.2"
VALUES = ["--ssid", "Home Net", "--wallet", "wallet-42", "--server", "http://pool.example/api"]
PASSWORD = "p&=+% \u00fc"
SIGNAL_NAMES = {signal.SIGINT: "SIGINT", signal.SIGQUIT: "SIGQUIT", signal.SIGHUP: "SIGHUP",
                signal.SIGTERM: "SIGTERM"}

failures = []


def fail(message):
    print("FAIL: " + message, flush=True)
    failures.append(message)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


json_checked = [0]


def one_object(out, where):
    """The one JSON object printed, checked against the schema; {} when there is none."""
    try:
        objects = check_json_schema.checked_objects(out, where)
    except ValueError as error:
        fail("not as the schema says: %s" % error)
        return {}
    json_checked[0] += len(objects)
    check(len(objects) == 1, "%s: %d JSON objects, not one: %r" % (where, len(objects), out))
    return objects[0] if objects else {}


class Network:
    """The namespace pair and the capture on the device's end of the link."""

    def __init__(self):
        self.tag = "zp%d" % os.getpid()
        self.dev = self.tag + "dev"
        self.pc = self.tag + "pc"
        self.work = tempfile.mkdtemp(prefix="zinth-provision-e2e.")
        self.lib = os.path.join(ROOT, "scripts", "lib", "private-network.sh")
        subprocess.run(["bash", "-c", 'source "$0" && private_network_down "$1" && private_network_up "$1"',
                        self.lib, self.tag], check=True)
        self.capture_log = os.path.join(self.work, "capture.log")
        self.capture = subprocess.Popen(
            ["ip", "netns", "exec", self.dev, sys.executable, os.path.abspath(__file__), "--capture",
             self.tag + "a", self.capture_log])
        for _ in range(100):
            if os.path.exists(self.capture_log):
                break
            time.sleep(0.05)
        self.sims = []

    def close(self):
        for sim in self.sims:
            sim.stop()
        self.capture.terminate()
        self.capture.wait()
        subprocess.run(["bash", "-c", 'source "$0" && private_network_down "$1"', self.lib, self.tag])

    def in_pc(self, command):
        return ["ip", "netns", "exec", self.pc, "env", "LC_ALL=C.UTF-8"] + command

    def packets(self, since, until=None):
        """What the computer sent to the device's side, as (time, kind, text), kind 'udp',
        'tcp-syn' or 'tcp' (data or flags of a connection), from the kernel's capture times."""
        found = []
        with open(self.capture_log) as log:
            for line in log:
                when, kind, text = line.rstrip("\n").split(" ", 2)
                when = float(when)
                if when > since and (until is None or when <= until):
                    found.append((when, kind, text))
        return found


class Sim:
    def __init__(self, network, name, *args):
        self.network = network
        self.log = os.path.join(network.work, name + ".log")
        self.out = open(self.log, "w")
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", network.dev, SIM, "--show-password"] + list(args),
            stdout=self.out, stderr=subprocess.STDOUT)
        network.sims.append(self)
        for _ in range(150):
            if "discovery on" in self.text():
                return
            time.sleep(0.05)
        raise RuntimeError("the simulator did not start: " + self.text())

    def text(self):
        with open(self.log, errors="replace") as log:
            return log.read()

    def posts(self):
        return self.text().count("POST /connect")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            self.process.wait(timeout=10)
        if self in self.network.sims:
            self.network.sims.remove(self)
        self.out.close()


def shell_status(returncode):
    """The status a shell shows: a program that died of a signal is 128 + its number."""
    return 128 - returncode if returncode < 0 else returncode


def wait_exit(process, timeout=10):
    """The exit status and the moment (time.time()) the process ended, from a blocking wait."""
    ended = []
    waiter = threading.Thread(target=lambda: ended.append((shell_status(process.wait()), time.time())),
                              daemon=True)
    waiter.start()
    waiter.join(timeout)
    if not ended:
        process.kill()
        waiter.join()
        raise RuntimeError("the program did not end within %s s" % timeout)
    return ended[0]


def wait_for(predicate, timeout, step=0.005):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


# ---------------------------------------------------------------------------------------
# Ctrl+C during discovery: nothing more leaves, and the program ends at once.

def case_interrupt(net):
    print("case interrupt: SIGINT 0.1-0.9 s into discovery, the device answering late, 20 runs")
    sim = Sim(net, "late", "--delay", "3000")
    times = []
    after = []
    for run in range(20):
        delay = 0.1 + 0.8 * run / 19
        start = time.time()
        tool = subprocess.Popen(net.in_pc([PROVISION] + VALUES + ["--password-stdin"]),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        tool.stdin.write((PASSWORD + "\n").encode())
        tool.stdin.close()
        # "Into discovery": from the first probe the device's side sees.
        if not wait_for(lambda: any(k == "udp" for _, k, _ in net.packets(start)), 5):
            fail("run %d: no probe was seen" % run)
            tool.kill()
            tool.wait()
            continue
        first = min(w for w, k, _ in net.packets(start) if k == "udp")
        time.sleep(max(0.0, first + delay - time.time()))
        signalled = time.time()
        tool.send_signal(signal.SIGINT)
        status, ended = wait_exit(tool)
        err = tool.stderr.read().decode()
        out = tool.stdout.read().decode()
        time.sleep(1.2)  # past the time the fallback probe and the POST would have gone
        sent = net.packets(signalled)
        took = ended - signalled
        times.append(took)
        after.append(len(sent))
        print("  run %2d: signal %.3f s into discovery, exit %d after %.3f s, packets after it: %d"
              % (run + 1, signalled - first, status, took, len(sent)))
        check(status == 130, "run %d: exit status %d, not 130 (%s)" % (run + 1, status, err.strip()))
        check(err == "zinth-provision: interrupted; nothing was sent\n", "run %d: stderr %r" % (run + 1, err))
        check(out == "", "run %d: stdout %r" % (run + 1, out))
        check(took < 0.2, "run %d: ended %.3f s after the signal" % (run + 1, took))
        check(not sent, "run %d: sent after the signal: %s" % (run + 1, sent))
    text = sim.text()
    check("GET /" not in text and "POST" not in text, "the device was sent HTTP: " + text)
    print("  signal-to-exit times (s): " + " ".join("%.3f" % t for t in times))
    print("  slowest %.3f s; packets from the computer after the signal, all runs: %d"
          % (max(times) if times else -1, sum(after)))
    sim.stop()


# ---------------------------------------------------------------------------------------
# The prompt, through a real pseudo-terminal with a shell and its job control.

class Shell:
    """An interactive bash on a pty, in the computer's namespace."""

    def __init__(self, net):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp("ip", net.in_pc(["TERM=dumb", "PS1=$ ", "bash", "--norc", "--noprofile", "-i"]))
        self.screen = b""
        self.cursor = 0
        self.run("stty sane")

    def read(self, timeout=0.1):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    return
                if not data:
                    return
                self.screen += data

    def expect(self, pattern, timeout=10):
        """Waits for `pattern` in what the terminal showed after the last match."""
        end = time.monotonic() + timeout
        start = self.cursor
        while time.monotonic() < end:
            match = re.search(pattern, self.screen[start:])
            if match:
                self.cursor = start + match.end()
                return match
            self.read(0.05)
        raise RuntimeError("no %r on the terminal; it shows:\n%s" % (pattern, self.screen[start:].decode(errors="replace")))

    def send(self, data):
        os.write(self.fd, data)

    def run(self, line, done=rb"\$ $"):
        self.send(line.encode() + b"\n")
        return self.expect(done)

    def foreground_child(self):
        children = subprocess.run(["ps", "-o", "pid=", "--ppid", str(self.pid)], capture_output=True,
                                  text=True).stdout.split()
        return int(children[0]) if children else None

    def stty(self):
        mark = "STTY_DONE_%d" % time.monotonic_ns()
        self.send(("stty -a; echo %s\n" % mark).encode())
        match = self.expect(rb"([\s\S]*)" + mark.encode() + rb"\r?\n")
        return match.group(1).decode(errors="replace")

    def close(self):
        self.send(b"exit\n")
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


def echo_on(stty):
    return re.search(r"(^|\s)echo(\s|$)", stty) is not None and re.search(r"(^|\s)-echo(\s|$)", stty) is None


def case_prompt(net):
    print("case prompt: Ctrl+C, Ctrl+\\, SIGHUP, SIGTERM, Ctrl+D and Ctrl+Z at the password prompt")
    sim = Sim(net, "prompt")
    shell = Shell(net)
    # The status is asked for on a line of its own: a shell gives up the rest of a command line
    # whose program died of Ctrl+C.
    command = "%s --ssid 'Home Net' --wallet wallet-42 --server http://pool.example/api" % PROVISION
    rows = [("Ctrl+C", b"\x03", None, 130), ("Ctrl+\\", b"\x1c", None, 131),
            ("SIGHUP", None, signal.SIGHUP, 129), ("SIGTERM", None, signal.SIGTERM, 143),
            ("Ctrl+D", b"\x04", None, 64)]
    for name, key, sent_signal, expected in rows:
        shell.send((command + "\n").encode())
        shell.expect(rb"Password for Home Net: ")
        shell.send(b"half")
        shell.read(0.2)
        if key is not None:
            shell.send(b"\x15" + key if name == "Ctrl+D" else key)  # Ctrl+D: on an empty line
        else:
            os.kill(shell.foreground_child(), sent_signal)
        shell.expect(rb"\$ $")
        shell.send(b"echo STATUS=$?\n")
        match = shell.expect(rb"STATUS=(\d+)")
        status = int(match.group(1))
        stty = shell.stty()
        shown = shell.screen.decode(errors="replace")
        words = {64: "no password was typed", 130: "interrupted; nothing was sent",
                 131: "interrupted; nothing was sent", 129: "interrupted; nothing was sent",
                 143: "interrupted; nothing was sent"}[expected]
        print("  %-8s exit %d, echo %s afterwards" % (name, status, "on" if echo_on(stty) else "OFF"))
        check(status == expected, "%s: status %d, not %d" % (name, status, expected))
        check(echo_on(stty), "%s: echo is off afterwards: %s" % (name, stty))
        check("icanon" in stty and "-icanon" not in stty, "%s: the terminal is left raw" % name)
        check(words in shown.split("Password for Home Net: ")[-1], "%s: no %r" % (name, words))
        check("half" not in shown, "%s: the typed text showed" % name)
    check(sim.posts() == 0, "the device got a POST from an interrupted prompt")

    # A shell loop around the tool ends at the first Ctrl+C: the tool dies of the signal.
    loop = "for i in 1 2 3; do %s --ssid 'Home Net' --wallet wallet-42 --server http://pool.example/api; echo ITER=$i; done" % PROVISION
    start = len(shell.screen)
    shell.send((loop + "\n").encode())
    shell.expect(rb"Password for Home Net: ")
    shell.read(0.2)
    shell.send(b"\x03")
    shell.expect(rb"\$ $")
    shell.read(0.5)
    # What came after the command line's own echo, which ends with its last word.
    looped = shell.screen[start:].decode(errors="replace").split("done", 1)[-1]
    print("  a loop   ended at the first Ctrl+C: %s" % ("ITER=" not in looped))
    check("ITER=" not in looped and looped.count("Password for Home Net: ") == 1,
          "a shell loop went on after Ctrl+C: %r" % looped)

    # A hang-up ignored by whoever started the tool (nohup) stays ignored; Ctrl+C still ends it.
    start = len(shell.screen)
    shell.send(("(trap '' HUP; exec %s); echo STATUS=$?\n" % command).encode())
    shell.expect(rb"Password for Home Net: ")
    os.kill(shell.foreground_child(), signal.SIGHUP)
    shell.read(0.5)
    still = "STATUS=" not in shell.screen[start:].decode(errors="replace").split("STATUS=$?", 1)[-1]
    shell.send(b"\x03")
    shell.expect(rb"\$ $")
    shell.send(b"echo STATUS=$?\n")
    status = int(shell.expect(rb"STATUS=(\d+)").group(1))
    print("  nohup    a hang-up ignored on entry %s; then Ctrl+C: exit %d" % ("is ignored" if still else "ENDED IT", status))
    check(still, "a hang-up that was ignored on entry ended the tool")
    check(status == 130, "after an ignored hang-up, Ctrl+C: status %d" % status)

    # Ctrl+Z, fg, the rest: nothing of it shows, and the whole password arrives.
    before, rest = "Sekr", "et-42Q"
    shell.send((command + "\n").encode())
    shell.expect(rb"Password for Home Net: ")
    shell.send(before.encode())
    shell.read(0.2)
    shell.send(b"\x1a")
    shell.expect(rb"Stopped")
    shell.expect(rb"\$ $")
    stopped_stty = shell.stty()
    shell.send(b"fg\n")
    shell.expect(rb"Password for Home Net: ")
    shell.read(0.2)
    shell.send(rest.encode() + b"\r")
    # The stopped job's list is not taken up again after fg: fg's own status is the job's.
    shell.expect(rb"\$ $", timeout=20)
    shell.send(b"echo STATUS=$?\n")
    status = int(shell.expect(rb"STATUS=(\d+)").group(1))
    stty = shell.stty()
    shown = shell.screen.decode(errors="replace")
    print("  Ctrl+Z   echo %s while stopped; after fg exit %d, echo %s afterwards"
          % ("on" if echo_on(stopped_stty) else "OFF", status, "on" if echo_on(stty) else "OFF"))
    check(echo_on(stopped_stty), "Ctrl+Z: echo stays off while the program is stopped")
    check(status == 0, "Ctrl+Z: status %d after fg" % status)
    check(before not in shown and rest not in shown, "Ctrl+Z: the password showed on the terminal")
    check('pass = "%s"' % (before + rest) in sim.text(), "Ctrl+Z: the whole password did not arrive: " + sim.text())
    check(echo_on(stty), "Ctrl+Z: echo is off afterwards")
    check(sim.posts() == 1, "Ctrl+Z: %d POSTs" % sim.posts())
    shell.close()
    sim.stop()


# ---------------------------------------------------------------------------------------

def case_post(net):
    print("case post: an interrupt during a POST the device holds")
    for json in (False, True):
        sim = Sim(net, "hold", "--connect-delay", "4000")
        tool = subprocess.Popen(net.in_pc([PROVISION] + VALUES + ["--password-stdin"] + (["--json"] if json else [])),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        tool.stdin.write((PASSWORD + "\n").encode())
        tool.stdin.close()
        if not check(wait_for(lambda: "POST /connect" in sim.text(), 10), "no POST reached the device"):
            tool.kill()
        signalled = time.time()
        tool.send_signal(signal.SIGINT)
        status, ended = wait_exit(tool)
        took = ended - signalled
        out, err = tool.stdout.read().decode(), tool.stderr.read().decode()
        print("  %s: exit %d after %.3f s: %s" % ("json" if json else "text", status, took, (out + err).strip()))
        check(status == 130, "held POST: status %d" % status)
        check(took < 0.2, "held POST: ended %.3f s after the signal" % took)
        if json:
            got = one_object(out, "held POST")
            steps = got.pop("steps", [])
            check(got == {"outcome": "interrupted", "title": "Interrupted",
                          "message": "interrupted; the device may have received the settings",
                          "address": "192.168.4.1", "sent": True},
                  "held POST: JSON %r" % out)
            check(steps[-1:] and steps[-1]["step"] == "done" and steps[-1]["outcome"] == "interrupted" and
                  [s["step"] for s in steps if s["step"] == "post"] == ["post"], "held POST: steps %r" % steps)
        else:
            check(err == "zinth-provision: interrupted; the device may have received the settings\n",
                  "held POST: stderr %r" % err)
        sim.stop()


# ---------------------------------------------------------------------------------------
# A tool that does not run for a while (a laptop's lid closed, a machine too busy to schedule
# it) during the POST: the device's answer, in by then, is what counts.

def case_stall(net):
    print("case stall: the tool stopped during a POST the device holds 3 s, continued 11 s later")
    sim = Sim(net, "stall", "--connect-delay", "3000")
    tool = subprocess.Popen(net.in_pc([PROVISION] + VALUES + ["--password-stdin", "--json"]),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    tool.stdin.write((PASSWORD + "\n").encode())
    tool.stdin.close()
    if not check(wait_for(lambda: "POST /connect" in sim.text(), 10), "no POST reached the device"):
        tool.kill()
    tool.send_signal(signal.SIGSTOP)
    # Longer than the POST's connection and answer bounds together (5 s + 5 s).
    time.sleep(11)
    tool.send_signal(signal.SIGCONT)
    status, _ = wait_exit(tool)
    out, err = tool.stdout.read().decode(), tool.stderr.read().decode()
    got = one_object(out, "stall")
    print("  exit %d: %s %s" % (status, got.get("outcome"), got.get("message", err.strip())))
    check(status == 0 and got.get("outcome") == "delivered",
          "the device's answer, in while the tool was stopped, was not taken: exit %d, %r" % (status, out + err))
    check(sim.posts() == 1, "the device got %d POSTs" % sim.posts())
    sim.stop()


# ---------------------------------------------------------------------------------------
# Many devices: one vanishes 0.5 s after its POST, the next appears 2 s after that.

def run_pair(net, command, stdin_text=None, use_pty=False):
    """Runs `command` while device one, then device two, come and go; returns the status,
    what it printed and the timeline."""
    t0 = time.monotonic()
    timeline = []

    def mark(what):
        timeline.append((time.monotonic() - t0, what))

    one = Sim(net, "one", "--vanish-after-post", "500")
    mark("device one up")
    if use_pty:
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp(command[0], command)
        output = b""
    else:
        tool = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        tool.stdin.write(stdin_text.encode())
        tool.stdin.close()
    mark("tool started")

    def drain(timeout):
        nonlocal output
        ready, _, _ = select.select([fd], [], [], timeout)
        if ready:
            try:
                output += os.read(fd, 4096)
            except OSError:
                pass

    if use_pty:
        end = time.monotonic() + 10
        while b"Wi-Fi password: " not in output and time.monotonic() < end:
            drain(0.05)
        mark("prompt shown; password typed")
        os.write(fd, stdin_text.encode())
    wait_for(lambda: "POST /connect" in one.text(), 20)
    mark("device one: POST")
    one.process.wait(timeout=10)
    mark("device one: gone")
    two_started = time.monotonic()
    while time.monotonic() - two_started < 2.0:
        if use_pty:
            drain(0.05)
        else:
            time.sleep(0.05)
    two = Sim(net, "two", "--vanish-after-post", "500")
    mark("device two up")
    wait_for(lambda: "POST /connect" in two.text(), 20)
    mark("device two: POST")
    if use_pty:
        while True:
            drain(0.05)
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
        drain(0.2)
        printed = output.decode(errors="replace")
        status = os.waitstatus_to_exitcode(status)
        os.close(fd)
    else:
        status = tool.wait(timeout=60)
        printed = tool.stdout.read().decode(errors="replace")
    mark("tool ended, status %d" % status)
    two.process.wait(timeout=10)
    result = (status, printed, timeline, one.posts(), two.posts(), one.text(), two.text())
    one.stop()
    two.stop()
    return result


def case_count(net):
    print("case count: --count 2, device one vanishes 0.5 s after its POST, device two 2 s later")
    status, printed, timeline, posts_one, posts_two, _, _ = run_pair(
        net, net.in_pc([PROVISION] + VALUES + ["--password-stdin", "--wait", "30", "--count", "2"]), PASSWORD + "\n")
    for when, what in timeline:
        print("  %6.3f s  %s" % (when, what))
    for line in printed.splitlines():
        print("  tool: " + line)
    print("  POSTs: device one %d, device two %d" % (posts_one, posts_two))
    check(status == 0, "--count 2: status %d" % status)
    check(posts_one == 1 and posts_two == 1, "--count 2: POSTs %d and %d" % (posts_one, posts_two))
    check(printed.count(": Successful: ") == 2 and "device 2 of 2: Successful" in printed, "--count 2 printed: " + printed)


def readme_blocks(language):
    with open(README) as readme:
        text = readme.read()
    return re.findall(r"```" + language + r"\n(.*?)```", text, re.S)


def case_readme(net):
    print("case readme: the README's bash example, as written, typed at a terminal, against the pair")
    blocks = readme_blocks("bash")
    if not check(len(blocks) == 1, "expected one bash block in the README, found %d" % len(blocks)):
        return
    script = os.path.join(net.work, "readme.sh")
    with open(script, "w") as f:
        f.write(blocks[0])
    print("  the block:\n" + "\n".join("    " + line for line in blocks[0].splitlines()))
    bindir = os.path.dirname(PROVISION)
    # The password with blanks at both ends, a backslash and a non-ASCII letter.
    typed = "  p\\&=+% \u00fc  "
    command = net.in_pc(["PATH=%s:%s" % (bindir, os.environ["PATH"]), "bash", script, "2"])
    status, printed, timeline, posts_one, posts_two, one_log, two_log = run_pair(
        net, command, typed + "\r", use_pty=True)
    for when, what in timeline:
        print("  %6.3f s  %s" % (when, what))
    for line in printed.splitlines():
        print("  terminal: " + line)
    check(status == 0, "README block: status %d" % status)
    check(posts_one == 1 and posts_two == 1, "README block: POSTs %d and %d" % (posts_one, posts_two))
    for name, log in (("one", one_log), ("two", two_log)):
        check('pass = "%s"' % typed.replace("\\", "\\\\") in log, "README block: device %s got another password: %s" % (name, log))
    check(typed.strip() not in printed, "README block: the password showed")

    # And with a device that refuses, it ends with that status.
    sim = Sim(net, "refuses", "--connect-status", "500")
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    output = b""
    wait_for(lambda: select.select([fd], [], [], 0)[0] == [fd], 10)
    time.sleep(0.3)
    os.write(fd, typed.encode() + b"\r")
    while True:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                output += os.read(fd, 4096)
            except OSError:
                pass
        done, wstatus = os.waitpid(pid, os.WNOHANG)
        if done:
            break
    os.close(fd)
    status = os.waitstatus_to_exitcode(wstatus)
    print("  with a device that answers 500: status %d: %s" % (status, output.decode(errors="replace").strip().replace("\r\n", " | ")))
    check(status == 3, "README block with a refusing device: status %d, not 3" % status)
    sim.stop()


# ---------------------------------------------------------------------------------------
# Standard streams: refused input sends nothing; an outcome that cannot be written is said on
# stderr, and the status stays the outcome's.

def case_streams(net):
    print("case streams: bounded input, odd values and unwritable output")
    sim = Sim(net, "streams")

    def run(name, args, stdin_bytes, stdout=subprocess.PIPE, expected=0, refused=False, shell_prefix=None):
        start = time.time()
        posts = sim.posts()
        command = net.in_pc([PROVISION] + args)
        if shell_prefix:
            command = net.in_pc(["bash", "-c", shell_prefix + ' "$@"', "_", PROVISION] + args)
        tool = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE)
        try:
            tool.stdin.write(stdin_bytes)
            tool.stdin.close()
        except BrokenPipeError:
            pass
        status = tool.wait(timeout=30)
        err = tool.stderr.read().decode(errors="replace")
        out = tool.stdout.read().decode(errors="replace") if stdout == subprocess.PIPE else ""
        time.sleep(0.1)
        sent = net.packets(start)
        print("  %-28s exit %3d, %2d packets, %d POST: %s" % (name, status, len(sent), sim.posts() - posts,
                                                            (err.strip() or out.strip()).splitlines()[0][:110]))
        check(status == expected, "%s: status %d, not %d" % (name, status, expected))
        if refused:
            check(not sent, "%s: sent %s" % (name, sent))
        return out, err

    line = (PASSWORD + "\n").encode()
    stdin_args = VALUES + ["--password-stdin"]
    run("a 2 MiB line", stdin_args, b"x" * (2 << 20) + b"\n", expected=64, refused=True)
    # The line's bound, on the real reader: 1024 bytes are taken, with either line ending.
    run("1024 bytes", stdin_args, b"a" * 1024 + b"\n")
    run("1024 bytes and CRLF", stdin_args, b"a" * 1024 + b"\r\n")
    run("1025 bytes", stdin_args, b"a" * 1025 + b"\n", expected=64, refused=True)
    run("1023 bytes and an \u00fc", stdin_args, b"a" * 1023 + "\u00fc".encode() + b"\n", expected=64, refused=True)
    run("a NUL in the password", stdin_args, b"pa\x00ss\n", expected=64, refused=True)
    run("invalid UTF-8", stdin_args, b"pa\xffss\n", expected=64, refused=True)
    for value in ("nan", "inf", "0", "-1", "1e9"):
        run("--wait " + value, stdin_args + ["--wait", value], line, expected=64, refused=True)
    run("--ssid=X", ["--ssid=X", "--wallet=w", "--server=s", "--password-stdin"], line)
    check('ssid = "X"' in sim.text(), "--ssid=X did not arrive as X")
    run("-- at the end", stdin_args + ["--"], line)
    read_end, write_end = os.pipe()
    os.close(read_end)
    with os.fdopen(write_end, "wb") as closed_pipe:
        _, err = run("stdout a closed pipe", stdin_args + ["--json"], line, stdout=closed_pipe)
    check("could not be written" in err, "closed pipe: stderr %r" % err)
    with open("/dev/full", "wb") as full:
        _, err = run("stdout /dev/full", stdin_args, line, stdout=full)
    check("could not be written" in err, "/dev/full: stderr %r" % err)
    _, err = run("stdout closed", stdin_args + ["--json"], line, stdout=subprocess.DEVNULL, shell_prefix="exec >&-;")
    check("could not be written" in err, "closed stdout: stderr %r" % err)
    sim.stop()


# ---------------------------------------------------------------------------------------

def capture(interface, path):
    """Writes one line per IPv4 packet from the computer: kernel time, kind, summary."""
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    sock.bind((interface, 0))
    so_timestampns = 35
    sock.setsockopt(socket.SOL_SOCKET, so_timestampns, 1)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(path, "w", buffering=1) as log:
        while True:
            data, ancillary, _, _ = sock.recvmsg(65535, 1024)
            when = time.time()
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == so_timestampns:
                    seconds, nanoseconds = struct.unpack("qq", payload[:16])
                    when = seconds + nanoseconds / 1e9
            if len(data) < 34 or data[12:14] != b"\x08\x00":
                continue
            ip = data[14:]
            source = socket.inet_ntoa(ip[12:16])
            if source != PC_ADDRESS:
                continue
            header = (ip[0] & 15) * 4
            protocol = ip[9]
            destination = socket.inet_ntoa(ip[16:20])
            body = ip[header:]
            if protocol == 17:
                port = struct.unpack("!H", body[2:4])[0]
                log.write("%.6f udp %s:%d %r\n" % (when, destination, port, body[8:40]))
            elif protocol == 6:
                port = struct.unpack("!H", body[2:4])[0]
                flags = body[13]
                kind = "tcp-syn" if flags & 0x02 and not flags & 0x10 else "tcp"
                log.write("%.6f %s %s:%d flags=%#x\n" % (when, kind, destination, port, flags))


def main():
    global PROVISION, SIM, README
    if len(sys.argv) >= 2 and sys.argv[1] == "--capture":
        capture(sys.argv[2], sys.argv[3])
        return 0
    if os.geteuid() != 0:
        print("SKIPPED: building private network namespaces needs root")
        return 77
    PROVISION, SIM, README = (os.path.abspath(p) for p in sys.argv[1:4])
    cases = sys.argv[4:] or ["interrupt", "prompt", "post", "stall", "count", "readme", "streams"]
    net = Network()
    try:
        for name in cases:
            try:
                globals()["case_" + name](net)
            except Exception as error:  # a case that breaks is a failure, and the rest still run
                fail("%s: %s: %s" % (name, type(error).__name__, error))
                for sim in list(net.sims):
                    sim.stop()
    finally:
        net.close()
    print("%d JSON objects as docs/zinth-provision.schema.json says" % json_checked[0])
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
