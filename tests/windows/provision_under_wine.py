#!/usr/bin/env python3
"""zinth-provision.exe under wine: its statuses and JSON through pipes, and Ctrl+C and Ctrl+D
at its prompt through a pseudo-terminal, which wine's console reads.

Nothing here should send a packet, but a fault could: so wine runs in a network namespace of
its own that holds only loopback, with a wine server started inside it, and no packet can
reach the machine's own network. Needs root; without it the test is skipped (exit 77).

    provision_under_wine.py ZINTH_PROVISION_EXE     (WINEPREFIX: a prepared prefix to copy)
"""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import check_json_schema  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        print("FAIL: " + message, flush=True)
        failures.append(message)


def main():
    if os.geteuid() != 0:
        print("SKIPPED: a network namespace of its own needs root")
        return 77
    exe = os.path.abspath(sys.argv[1])
    namespace = "zw%d" % os.getpid()
    work = tempfile.mkdtemp(prefix="zinth-provision-wine.")
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cp", "-a", os.environ["WINEPREFIX"], prefix], check=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run(["ip", "netns", "add", namespace], check=True)
    subprocess.run(["ip", "-n", namespace, "link", "set", "lo", "up"], check=True)
    inside = ["ip", "netns", "exec", namespace]
    server = subprocess.Popen(inside + ["wineserver", "--foreground", "--persistent=60"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The server listening before the first wine looks for it.
        ready = subprocess.run(["bash", os.path.join(HERE, "..", "support", "ready.sh"), "await_wineserver",
                                "30", str(server.pid)], env=env, capture_output=True, text=True)
        check(ready.returncode == 0, "the wine server did not start: " + ready.stdout.strip())
        own = subprocess.run(inside + ["readlink", "/proc/self/ns/net"], capture_output=True, text=True).stdout
        check(os.readlink("/proc/%d/ns/net" % server.pid) == own.strip(), "the wine server is not in the namespace")
        if failures:
            return 1
        # Wine's own helper processes start with the first program and outlive it: started
        # here with no pipes of ours, so that the runs below end when the program does.
        subprocess.run(inside + ["wine", exe, "-V"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        run_cases(inside + ["wine", exe], env)
    finally:
        # Wine's helper processes outlive their server's end: the server takes them down.
        subprocess.run(["timeout", "20", "wineserver", "-k"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server.terminate()
        server.wait()
        subprocess.run(["ip", "netns", "del", namespace])
        shutil.rmtree(work, ignore_errors=True)
    print("%d JSON objects as docs/zinth-provision.schema.json says" % json_checked[0])
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


VALUES = ["--ssid", "Home Net", "--wallet", "w", "--server", "s"]
WAIT_NEEDS = "--wait needs a number of seconds above 0 and at most 86400"
json_checked = [0]


def check_json(out, where):
    """Every JSON line printed as the schema says."""
    try:
        json_checked[0] += len(check_json_schema.checked_objects(out, where))
    except ValueError as error:
        check(False, "not as the schema says: %s" % error)


def run_cases(wine, env):
    print("through pipes:")
    rows = [
        ("--wait nan", VALUES + ["--password-stdin", "--wait", "nan"], b"pw\n", 64, WAIT_NEEDS),
        ("--wait=inf", VALUES + ["--password-stdin", "--wait=inf"], b"pw\n", 64, WAIT_NEEDS),
        ("--wait 0", VALUES + ["--password-stdin", "--wait", "0"], b"pw\n", 64, WAIT_NEEDS),
        ("--wait -1", VALUES + ["--password-stdin", "--wait=-1"], b"pw\n", 64, WAIT_NEEDS),
        ("--wait 1e9", VALUES + ["--password-stdin", "--wait", "1e9"], b"pw\n", 64, WAIT_NEEDS),
        ("a 2 MiB line", VALUES + ["--password-stdin"], b"x" * (2 << 20) + b"\r\n", 64, "longer than 1024"),
        ("a NUL", VALUES + ["--password-stdin"], b"p\x00ss\r\n", 64, "holds a NUL byte"),
        ("invalid UTF-8", VALUES + ["--password-stdin"], b"p\xffss\r\n", 64, "not valid UTF-8"),
        ("nothing on stdin", VALUES + ["--password-stdin"], b"", 64, "no password on standard input"),
        ("missing two", ["--ssid=X", "--password-stdin"], b"pw\n", 64, "--wallet needs a value"),
        ("-phunter2", VALUES + ["-phunter2"], b"pw\n", 64, "argument 7: unknown option beginning with -p"),
        ("--json=hunter2", VALUES + ["--json=hunter2"], b"pw\n", 64, "argument 7: --json takes no value"),
        ("--json usage", ["--json", "--ssid", "a", "--ssid", "b"], b"pw\n", 64,
         '{"outcome":"usage_error","title":"Error","message":"--ssid was given twice"}'),
        ("-V", ["-V"], b"", 0, "zinth-provision 0.1.0"),
    ]
    for name, args, stdin, expected, says in rows:
        try:
            done = subprocess.run(wine + args, input=stdin, capture_output=True, env=env, timeout=30)
        except subprocess.TimeoutExpired:
            check(False, "%s: still running after 30 s" % name)
            continue
        text = (done.stdout + done.stderr).decode(errors="replace").replace("\r", "")
        print("  %-18s exit %3d: %s" % (name, done.returncode, text.splitlines()[0] if text else ""))
        check(done.returncode == expected, "%s: status %d, not %d" % (name, done.returncode, expected))
        check(says in text, "%s: no %r in %r" % (name, says, text))
        check("unter2" not in text, "%s: a word typed was printed: %r" % (name, text))
        if any(a.startswith("--json") for a in args):
            check_json(done.stdout.decode(errors="replace"), name)

    # Ctrl+C while --password-stdin waits on a pipe: wine makes the signal a console event.
    for json in (False, True):
        tool = subprocess.Popen(wine + VALUES + ["--password-stdin"] + (["--json"] if json else []),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        time.sleep(3)  # wine's start
        signalled = time.monotonic()
        tool.send_signal(signal.SIGINT)
        try:
            status = tool.wait(timeout=20)
        except subprocess.TimeoutExpired:
            check(False, "Ctrl+C at stdin: still running 20 s after it")
            tool.kill()
            tool.wait()
            continue
        took = time.monotonic() - signalled
        out = tool.stdout.read().decode().replace("\r", "")
        err = tool.stderr.read().decode().replace("\r", "")
        tool.stdin.close()
        print("  Ctrl+C at stdin%s  exit %d after %.3f s: %s" % (" --json" if json else "", status, took, (out + err).strip()))
        check(status == 130, "Ctrl+C at stdin: status %d" % status)
        if json:
            check(out == '{"outcome":"interrupted","title":"Interrupted",'
                  '"message":"interrupted; nothing was sent","sent":false}\n',
                  "Ctrl+C at stdin: JSON %r" % out)
            check_json(out, "Ctrl+C at stdin")
        else:
            check(err == "zinth-provision: interrupted; nothing was sent\n", "Ctrl+C at stdin: %r" % err)

    print("at the prompt, on wine's console in a pty:")
    for name, keys, expected, says in [("Ctrl+C", b"\x03", 130, "interrupted; nothing was sent"),
                                       ("Ctrl+D, Enter", b"\x04\r", 64, "control character")]:
        pid, fd = pty.fork()
        if pid == 0:
            os.execvpe(wine[0], wine + VALUES, env)
        shown = b""

        def drain(seconds):
            nonlocal shown
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                ready, _, _ = select.select([fd], [], [], 0.05)
                if ready:
                    try:
                        shown += os.read(fd, 4096)
                    except OSError:
                        return

        end = time.monotonic() + 30
        while b"Password for Home Net:" not in shown and time.monotonic() < end:
            if select.select([fd], [], [], 0.1)[0]:
                try:
                    shown += os.read(fd, 4096)
                except OSError:
                    break
        # A key typed the moment the prompt shows must not be echoed, by the console or by
        # the terminal under it.
        check(not termios.tcgetattr(fd)[3] & termios.ECHO,
              "%s at the prompt: the terminal still echoed keys when the prompt showed" % name)
        os.write(fd, b"secr")
        drain(0.5)
        pressed = time.monotonic()
        os.write(fd, keys)
        status = None
        while time.monotonic() - pressed < 10:
            drain(0.02)
            done, wait_status = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(wait_status)
                break
        took = time.monotonic() - pressed
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        drain(0.2)
        os.close(fd)
        text = shown.decode(errors="replace")
        print("  %-14s exit %s after %.3f s" % (name, status, took))
        check(status == expected, "%s at the prompt: status %s, not %d" % (name, status, expected))
        check(says in text, "%s at the prompt: no %r in %r" % (name, says, text))
        check("secr" not in text, "%s at the prompt: the typed text showed" % name)


if __name__ == "__main__":
    sys.exit(main())
