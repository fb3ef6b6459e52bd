#!/usr/bin/env python3
"""Cuts the power under the real wizard and judges what the next wizard makes of the disk.

    powercut.py POINT BIN_DIR DEMO_DIR [--synced]

A small ext4 image is loop-mounted with noauto_da_alloc (so that the
kernel's rescue of files renamed over others does not hide a missing sync)
and a commit interval longer than the run (so that only what the wizard
synced, or what a sync committed with it, is on the disk). The test's home,
XDG folders, temporary folder, system root and the wizard with its package
sets all live on it. The wizard runs its task under strace, which holds it
at a chosen system call; the file system is then shut down without flushing
its log (EXT4_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH), which is what
a power cut leaves: nothing written after the last commit reaches the disk.
The wizard is killed, the image remounted, and the next wizard started.

Before the cut the same task runs once uncut from the same state, which
gives the complete new state; the state before it is the complete old one.
After the next wizard the installation must be one of the two, with every
table row, and an uninstall after it must leave nothing. Each point is a
CTest test of its own; the test is skipped (exit 77) where root, loop
devices, ext4 or strace are missing.

With --synced the whole file system is synced just before the cut, which
then leaves what a kill leaves: a point that fails so fails for another
reason than a write that never reached the disk.
"""
import fcntl
import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
EXT4_IOC_SHUTDOWN = 0x8004587D
EXT4_GOING_FLAGS_NOLOGFLUSH = 2
WIZARD_TIMEOUT = 60
# The whole point ends by then, so that it unmounts its image before CTest
# (whose timeout is longer) would kill it without a chance to.
POINT_TIMEOUT = 240
APP = "system/opt/Kelmar/Orvana"
# The database of an installation for all users, apart from the programs.
DATA = "system/var/opt/Kelmar/Orvana/Data"
# The rows the user has entered into the installed tables: a run that
# loses one of them has lost the user's data.
USER_ROWS = {
    "clients": ["(1, 'Петренко', 'Київ')", "(2, 'Коваль', 'Львів')"],
    "docs": ["(1, 'Договір')", "(2, 'Рахунок')"],
    "orders": ["(1, 1, 120.5)", "(2, 2, 99.0)"],
}
# Places on the image that belong to the harness or to the system, not to
# the installation: the wizard and its sets, the runtime and temporary
# folders, and lock files.
NOT_STATE = ("wizard", "runtime", "tmp", "lost+found")


class Skip(Exception):
    pass


class Failed(Exception):
    pass


def log(text):
    print(text, flush=True)


def run(args, **kwargs):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


# A power-cut point: what is set up first, the task the power is cut under,
# where it is held (system call, the call's number in the wizard's thread,
# its entry or exit, and optionally the one path it must touch; None cuts
# after the wizard's successful end), and which package set lies beside the
# wizard as orvana.inst.
class Point:
    def __init__(self, setup, task, hold, set_name="demo"):
        self.setup, self.task, self.hold, self.set_name = setup, task, hold, set_name


POINTS = {
    # The checker has restructured clients.dat in place (adding the new
    # field) and is about to drop its own rollback journal, the moment its
    # change is committed; the run's journal is not done yet.
    "update-restructure": Point("installed", ["/update", "update.inst"],
                                ("unlink", 1, "enter", DATA + "/clients.dat-journal")),
    # The tables have been copied to the backup folder; the first new file
    # after them is about to be renamed into place.
    "reinstall-backup": Point("installed", ["/install", "/reinstall"], ("rename", "after-backup", "enter", None)),
    "reinstall-done": Point("installed", ["/install", "/reinstall"], None),
    # A fresh install of a few hundred files, held before its 400th rename.
    "install-400": Point("empty", ["/install"], ("rename", 400, "enter", None), set_name="many"),
    "install-done": Point("empty", ["/install"], None),
    # The update's last file (its settings) has been renamed into place;
    # what follows is the run's own ending.
    "update-last-rename": Point("installed", ["/update", "update.inst"], ("rename", "last", "exit", None)),
}


class Harness:
    def __init__(self, bin_dir, demo_dir, synced):
        self.bin_dir, self.demo_dir = os.path.abspath(bin_dir), os.path.abspath(demo_dir)
        self.synced = synced
        # Short on purpose: the wizard's sockets live below the runtime folder.
        self.work = tempfile.mkdtemp(prefix="orv-pc-", dir="/tmp")
        self.image = os.path.join(self.work, "disk.img")
        self.mnt = os.path.join(self.work, "m")
        self.mounted = False
        self.mounted_before = False
        self.child = None

    # --- the disk ---------------------------------------------------------

    def check_machine(self):
        if os.geteuid() != 0:
            raise Skip("needs root (to mount a loop device and shut its file system down)")
        for tool in ("strace", "mkfs.ext4", "mount", "umount", "sqlite3"):
            if not shutil.which(tool):
                raise Skip(f"needs {tool}")
        if not os.path.exists("/dev/loop-control"):
            raise Skip("needs loop devices (/dev/loop-control is missing)")

    def make_disk(self):
        os.mkdir(self.mnt)
        # A reinstallation holds four copies of the wizard at once (the one
        # that runs, the installed one, the journal's copy of it and the new
        # one being placed), each some 40 MB in a build with debug info.
        with open(self.image, "wb") as f:
            f.truncate(256 * 1024 * 1024)
        run(["mkfs.ext4", "-q", "-F", self.image])
        self.mount()

    def mount(self):
        result = subprocess.run(["mount", "-t", "ext4", "-o", "loop,noauto_da_alloc,commit=600", self.image, self.mnt],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            if not self.mounted_before:
                raise Skip("cannot loop-mount an ext4 image: " + result.stdout.strip())
            raise Failed("cannot mount the image again after the cut: " + result.stdout.strip())
        self.mounted = self.mounted_before = True

    def unmount(self):
        # A killed wizard may take a moment to let go of its files.
        for _ in range(50):
            if subprocess.run(["umount", self.mnt], stderr=subprocess.DEVNULL).returncode == 0:
                self.mounted = False
                return
            time.sleep(0.1)
        subprocess.run(["umount", "-l", self.mnt])
        self.mounted = False

    def sync(self):
        run(["sync", "--file-system", self.mnt])

    def power_cut(self):
        # The kernel commits its log on its own every few seconds. The worst
        # moment for the power to go is right after such a commit: every new
        # name and rename is on the disk, the bytes of files nobody synced
        # are not. The harness makes that commit with a sync of its own file
        # (the long commit interval keeps the kernel from making one at a
        # moment of its choosing), then shuts the file system down.
        if self.synced:
            self.sync()
        with open(os.path.join(self.mnt, "tmp", "commit"), "w") as f:
            f.write("commit")
            f.flush()
            os.fsync(f.fileno())
        fd = os.open(self.mnt, os.O_RDONLY)
        try:
            fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
        finally:
            os.close(fd)

    def cleanup(self):
        self.kill_child()
        if self.mounted:
            self.unmount()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the wizard's world -----------------------------------------------

    def env(self):
        env = {
            "HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache",
            "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp", "ORV_SYSTEM_ROOT": "system",
        }
        env = {k: os.path.join(self.mnt, v) for k, v in env.items()}
        env.update(QT_QPA_PLATFORM="offscreen", LANG="C.UTF-8", ORVSETUP_SERVER="127.0.0.1:9",
                   PATH=os.environ.get("PATH", "/usr/bin:/bin"))
        return env

    def make_world(self, set_name):
        for folder in ("home/Desktop", "config", "data", "cache", "runtime", "tmp", "system/opt",
                       "system/usr/local/share/applications", "system/etc/xdg", "system/var/lib", "system/var/opt", "wizard"):
            os.makedirs(os.path.join(self.mnt, folder))
        os.chmod(os.path.join(self.mnt, "runtime"), 0o700)
        wizard = os.path.join(self.mnt, "wizard")
        shutil.copy2(os.path.join(self.bin_dir, "orvsetup"), wizard)
        orvpack = os.path.join(self.bin_dir, "orvpack")
        manifest = os.path.join(self.demo_dir, "orvana.manifest")
        if set_name == "many":
            manifest = self.many_files_manifest()
        for source, target in ((manifest, "orvana.inst"), (os.path.join(self.demo_dir, "update.manifest"), "update.inst")):
            run([orvpack, "build", source, "-o", os.path.join(wizard, target)], cwd=os.path.dirname(source))
        self.sync()

    def many_files_manifest(self):
        # The demo set with 420 small documents more, in a few folders.
        folder = os.path.join(self.work, "many")
        shutil.copytree(self.demo_dir, folder)
        lines = []
        for i in range(420):
            name = f"docs{i % 6}/page{i:03d}.txt"
            path = os.path.join(folder, "many", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(f"page {i}\n" * (20 + i % 50))
            lines.append(f"30  many/{name}  version=4.2.0.17  name={name.replace('/', chr(92))}\n")
        manifest = os.path.join(folder, "many.manifest")
        with open(os.path.join(folder, "orvana.manifest")) as base, open(manifest, "w") as out:
            out.write(base.read())
            out.writelines(lines)
        return manifest

    def add_user_rows(self):
        for table, rows in USER_ROWS.items():
            path = os.path.join(self.mnt, DATA, table + ".dat")
            run(["sqlite3", path, f"INSERT INTO {table} VALUES {', '.join(rows)};"])

    def wizard(self, args, hold=None, trace=False):
        """Runs the wizard to its end (traced: its renames and opens), or until it is held.

        Returns the exit code (None when held), the output and the trace."""
        trace_log = os.path.join(self.work, "strace.log")
        if os.path.exists(trace_log):
            os.remove(trace_log)
        command = [os.path.join(self.mnt, "wizard", "orvsetup")] + args
        if hold or trace:
            syscall = hold[0] if hold else "rename,openat"
            strace = ["strace", "-f", "-qq", "-e", "signal=none", "-o", trace_log, "-e", "trace=" + syscall]
            if hold:
                _, number, when, path = hold
                strace += ["-e", f"inject={syscall}:delay_{when}=600s:when={number}"]
                if path:
                    strace += ["-P", os.path.join(self.mnt, path)]
            command = strace + ["--"] + command
        output = os.path.join(self.work, "wizard.out")
        with open(output, "w") as out:
            self.child = subprocess.Popen(command, cwd=os.path.join(self.mnt, "wizard"), env=self.env(),
                                          stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        code = None
        if hold:
            self.wait_for_hold(trace_log, hold)
        else:
            try:
                code = self.child.wait(timeout=WIZARD_TIMEOUT)
            except subprocess.TimeoutExpired:
                raise Failed(f"the wizard {' '.join(args)} did not end")
            self.child = None
        with open(output) as f:
            text = f.read()
        trace = ""
        if os.path.exists(trace_log):
            with open(trace_log) as f:
                trace = f.read()
        return code, text, trace

    def wait_for_hold(self, trace_log, hold):
        syscall, number, when, _ = hold
        entry = re.compile(r"^(\d+)\s+" + syscall + r"\(", re.M)
        deadline = time.monotonic() + WIZARD_TIMEOUT
        while time.monotonic() < deadline:
            if self.child.poll() is not None:
                raise Failed(f"the wizard ended ({self.child.returncode}) before it reached {syscall} #{number}")
            text = open(trace_log).read() if os.path.exists(trace_log) else ""
            if when == "exit":
                if "(DELAYED)" in text:
                    return
            else:
                counts = {}
                for m in entry.finditer(text):
                    counts[m.group(1)] = counts.get(m.group(1), 0) + 1
                if counts and max(counts.values()) >= number:
                    return
            time.sleep(0.02)
        raise Failed(f"the wizard never reached {syscall} #{number}")

    def kill_child(self):
        if self.child is None:
            return
        try:
            os.killpg(self.child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.child.wait()
        self.child = None

    # --- the state --------------------------------------------------------

    def table_text(self, path, rows_only):
        result = subprocess.run(["sqlite3", "-readonly", path, ".dump"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        if result.returncode != 0 or "ERROR" in result.stdout:
            return None
        keep = ("INSERT INTO ",) if rows_only else ("CREATE TABLE ", "INSERT INTO ")
        # Indexes the checker may build again are left out, as the other
        # end-to-end tests leave them out.
        return [l for l in result.stdout.splitlines() if l.startswith(keep) and "orv_indexes" not in l]

    def tree(self):
        """Every entry of the state, as {relative path: (what it is, how it reads to a person)}."""
        state = {}
        for top, dirs, files in os.walk(self.mnt):
            rel_top = os.path.relpath(top, self.mnt)
            if rel_top == ".":
                dirs[:] = [d for d in dirs if d not in NOT_STATE]
                files = []
            for d in dirs:
                path = os.path.join(top, d)
                rel = os.path.normpath(os.path.join(rel_top, d))
                state[rel] = ("link " + os.readlink(path), "link") if os.path.islink(path) else ("folder", "folder")
            for name in files:
                # The published copy of the machine's registry store holds
                # what the store holds; the store itself counts below.
                if name.endswith(".lock") or name.endswith("registry.sqlite.public"):
                    continue
                path = os.path.join(top, name)
                rel = os.path.normpath(os.path.join(rel_top, name))
                state[rel] = self.describe(path, name)
        # The registry store is the machine's (or the user's), not the
        # installation's: it counts by its values only, and a store without
        # values is no entry, nor is the folder that holds only it.
        for rel in [r for r in state if r.endswith("registry.sqlite")]:
            rows = self.table_text(os.path.join(self.mnt, rel), rows_only=True)
            if rows == []:
                del state[rel]
                folder = os.path.dirname(rel)
                if not any(r.startswith(folder + "/") for r in state):
                    del state[folder]
            else:
                state[rel] = ("store " + digest("\n".join(rows or ["unreadable"])), f"{len(rows or [])} values")
        # The wizard's state folder (the machine's or the user's) holds the
        # locks of the store and of an installation for all users, which are
        # no state; the folder counts only by what else it holds, as the
        # other end-to-end tests count it.
        for rel in [r for r in state if os.path.basename(r) == "kelmar" and state[r][0] == "folder"]:
            if not any(r.startswith(rel + "/") for r in state):
                del state[rel]
        return state

    def describe(self, path, name):
        if os.path.islink(path):
            return "link " + os.readlink(path), "link"
        size = os.path.getsize(path)
        if name.endswith((".dat", ".bkp")):
            rows = self.table_text(path, rows_only=False)
            if rows is None:
                return f"unreadable table {size}", f"not a table ({size} bytes)"
            count = sum(1 for r in rows if r.startswith("INSERT"))
            return "table " + digest("\n".join(rows)), f"table, {count} rows, {size} bytes"
        with open(path, "rb") as f:
            data = f.read()
        if name == "orvsetup.uninst":
            # The record carries the day it was written and a checksum over it.
            data = re.sub(rb'(date|checksum)="[^"]*"', b"", data)
        mode = "x" if os.access(path, os.X_OK) else "-"
        return f"file {mode} {digest(data)}", f"{size} bytes"

    def copy_state(self, target):
        shutil.rmtree(target, ignore_errors=True)
        run(["cp", "-a", self.mnt + "/.", target])

    def restore_state(self, source):
        for entry in os.listdir(self.mnt):
            if entry != "lost+found":
                path = os.path.join(self.mnt, entry)
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        run(["cp", "-a", source + "/.", self.mnt])
        self.sync()


def rename_number(trace, rule):
    """The number, in the thread that places the files, of the rename that rule names in an uncut run's trace."""
    calls = re.findall(r"^(\d+)\s+(rename|openat)\((.*)$", trace, re.M)
    renames = [(i, pid) for i, (pid, name, _) in enumerate(calls) if name == "rename"]
    if not renames:
        raise Failed("the uncut run renamed nothing")
    placer = max(set(pid for _, pid in renames), key=lambda pid: sum(1 for _, p in renames if p == pid))
    renames = [i for i, pid in renames if pid == placer]
    if rule == "last":
        return len(renames)
    # The first rename after the last call that wrote or placed a backup copy
    # (one that only reads it, as giving the backups to the users' group
    # does, is no backup).
    backups = [i for i, (_, name, args) in enumerate(calls)
               if ".bkp" in args and (name == "rename" or re.search(r"O_WRONLY|O_RDWR|O_CREAT", args))]
    if not backups:
        raise Failed("the uncut run wrote no backup")
    later = [i for i in renames if i > backups[-1]]
    if not later:
        raise Failed("the uncut run renamed nothing after its backup")
    return renames.index(later[0]) + 1


def digest(data):
    if isinstance(data, str):
        data = data.encode()
    return hashlib.sha256(data).hexdigest()[:16]


def difference(state, reference, name):
    """The entries in which state is not reference, in a few lines for a person."""
    lines = []
    for path in sorted(set(state) | set(reference)):
        if path not in state:
            lines.append(f"  missing      {path} ({name}: {reference[path][1]})")
        elif path not in reference:
            lines.append(f"  left behind  {path} ({state[path][1]})")
        elif state[path][0] != reference[path][0]:
            lines.append(f"  differs      {path}: {state[path][1]} ({name}: {reference[path][1]})")
    return lines


def show(title, state, references):
    """Says how state stands to each reference; returns the name of the one it equals, or None."""
    for name, reference in references:
        if state == reference:
            log(f"{title}: the complete {name} state")
            return name
    log(f"{title}: neither the complete old nor the complete new state")
    for name, reference in references:
        diff = difference(state, reference, name)
        log(f" against the {name} state, {len(diff)} entries differ:")
        for line in diff[:25]:
            log(line)
        if len(diff) > 25:
            log(f"  ... and {len(diff) - 25} more")
    return None


def run_point(h, name, point):
    h.make_world(point.set_name)
    pristine = h.tree()
    if point.setup == "installed":
        code, out, _ = h.wizard(["/install"])
        if code != 0:
            raise Failed("the installation before the cut failed:\n" + out)
        h.add_user_rows()
    h.sync()
    old = h.tree()

    # The same task uncut gives the complete new state, and where in it a
    # hold that is found from its calls lies.
    saved = os.path.join(h.work, "saved")
    h.copy_state(saved)
    code, out, trace = h.wizard(point.task, trace=True)
    if code != 0:
        raise Failed(f"the uncut {' '.join(point.task)} failed:\n" + out)
    new = h.tree()
    hold = point.hold
    if hold and isinstance(hold[1], str):
        hold = (hold[0], rename_number(trace, hold[1]), hold[2], hold[3])
    h.restore_state(saved)
    if h.tree() != old:
        raise Failed("the state could not be put back for the cut")

    where = f"{hold[0]} #{hold[1]} ({hold[2]})" if hold else "the successful end"
    log(f"{name}: the power goes at {where} of {' '.join(point.task)}")
    code, out, _ = h.wizard(point.task, hold=hold)
    if hold is None and code != 0:
        raise Failed(f"{' '.join(point.task)} failed before the cut:\n" + out)
    h.power_cut()
    h.kill_child()
    h.unmount()
    h.mount()
    show("on the disk after the cut", h.tree(), [("old", old), ("new", new)])

    # Whatever the next wizard is started for, it first recovers; asked for
    # an update from a server that is not there (or from the file its
    # settings name, which is gone), it then changes nothing.
    for name in ("orvana.inst", "update.inst"):
        os.remove(os.path.join(h.mnt, "wizard", name))
    code, out, _ = h.wizard(["/update"])
    log(f"the next wizard (/update, with no package set to update from) ended with {code}:")
    log("".join("  | " + l + "\n" for l in out.splitlines() if "OK" not in l or "Відновлення" in l).rstrip())
    verdict = show("after the next wizard", h.tree(), [("old", old), ("new", new)])

    code, out, _ = h.wizard(["/uninst"])
    log(f"/uninst ended with {code}")
    left = difference(h.tree(), pristine, "before the installation")
    if left:
        log(f"after /uninst, {len(left)} entries are left behind or changed:")
        for line in left[:25]:
            log(line)
    else:
        log("after /uninst: nothing is left")
    if verdict is None or left:
        raise Failed(f"{name}: the power cut was not survived")
    log(f"{name}: survived")


def main():
    args = sys.argv[1:]
    synced = "--synced" in args
    if synced:
        args.remove("--synced")
    if len(args) != 3 or args[0] not in POINTS:
        print(f"usage: powercut.py {{{'|'.join(POINTS)}}} BIN_DIR DEMO_DIR [--synced]", file=sys.stderr)
        return 2
    h = Harness(args[1], args[2], synced)

    # A test stopped from outside, or running too long, still unmounts its image.
    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
        signal.signal(s, stop)
    signal.alarm(POINT_TIMEOUT)
    try:
        h.check_machine()
        h.make_disk()
        run_point(h, args[0], POINTS[args[0]])
        return 0
    except Skip as e:
        print(f"powercut: skipped: {e}")
        return SKIP
    except Failed as e:
        print(f"powercut: {e}")
        return 1
    finally:
        h.cleanup()


if __name__ == "__main__":
    sys.exit(main())
