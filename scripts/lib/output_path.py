"""How the Python scripts (render, hausdorff_report) write their output file,
and the rule that decides how: the same rule the C++ tools follow.

What the path names is looked at with lstat, on the path as given:
  - nothing, or a regular file: the output is written to a temporary file
    beside it ("<name>.partial-XXXXXXXX", the name cut short so that any
    name the directory accepts works), which is renamed onto the path once
    complete and removed otherwise, so a regular file appears, or changes,
    only when complete. A file that is replaced keeps its permissions; a new
    one gets 0666 less the umask. SIGTERM and SIGHUP remove the temporary
    file before the program ends, as an interrupt (SIGINT) does;
  - anything else (a character device such as /dev/null, a FIFO, a symbolic
    link such as /dev/stdout, whatever it leads to) is opened write-only and
    written in place, as a shell redirection would. Nothing that is not a
    regular file is ever replaced. A FIFO must get a reader within
    FIFO_READER_WAIT_SECONDS;
  - a directory, or a path ending in '/', is refused.

check_output finds, before any work, what would make the write fail at once
(a missing or unwritable directory, a name too long, a directory); the
write itself can still fail later (a full disk), and then raises OSError
with nothing left behind.
"""
import errno
import os
import signal
import stat
import tempfile
import time

FIFO_READER_WAIT_SECONDS = 10
PARTIAL = ".partial-"
RANDOM_CHARACTERS = 8  # what tempfile.mkstemp adds to the prefix


def shown(path):
    """A path as a one-line message shows it: control characters escaped."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in path)


def reason(error):
    """The cause of an OSError as a message ends with it."""
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    return str(error)


def replaceable(path):
    """True when lstat finds a regular file, or nothing, at the path as given."""
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except FileNotFoundError:
        return True


def names_standard_output(path):
    """True when path, followed through its links, is the file open as standard output."""
    try:
        here, fd1 = os.stat(path), os.fstat(1)
    except (OSError, ValueError):
        return False
    return (here.st_dev, here.st_ino) == (fd1.st_dev, fd1.st_ino)


def _name_max(directory):
    try:
        return os.pathconf(directory, "PC_NAME_MAX")
    except (OSError, ValueError):
        return 255


def check_output(path):
    """None when path can be written as far as can be told without writing; otherwise the
    reason, as a message ends with it."""
    if path == "":
        return "an empty path"
    if path.endswith("/"):
        return "it ends in '/', which names a directory, not a file"
    directory = os.path.dirname(path) or "."
    name_max = _name_max(directory if os.path.isdir(directory) else ".")
    if any(len(os.fsencode(part)) > name_max for part in path.split("/")):
        return os.strerror(errno.ENAMETOOLONG)
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        mode = None
    except OSError as e:  # a file where a directory should be, a loop of links, no permission
        return reason(e)
    if mode is None or stat.S_ISREG(mode):
        # Replaced or created by a rename in its directory: that directory must take a new file.
        if not os.path.isdir(directory):
            return "its directory %s does not exist" % shown(directory)
        if not os.access(directory, os.W_OK | os.X_OK):
            read_only = os.statvfs(directory).f_flag & os.ST_RDONLY
            return "its directory is not writable: " + os.strerror(errno.EROFS if read_only else errno.EACCES)
        return None
    try:
        if stat.S_ISDIR(os.stat(path).st_mode):
            return os.strerror(errno.EISDIR)
    except OSError:
        pass  # a dangling link: its target is created when written
    return None


def write_output(path, write):
    """Writes the output through write(binary file) to path by the rule above; raises OSError
    (with nothing left behind where the file was replaced) when that fails."""
    problem = check_output(path)
    if problem is not None:
        raise OSError(errno.EINVAL, problem)
    if replaceable(path):
        _write_replacing(path, write)
    else:
        _write_in_place(path, write)


def _temporary_prefix(path):
    """The temporary file's directory and name prefix, as bytes: the name is cut on the byte
    count the directory allows, as the C++ tools cut it."""
    directory = os.path.dirname(os.path.abspath(path))
    name = os.fsencode(os.path.basename(path))
    room = max(0, _name_max(directory) - len(PARTIAL) - RANDOM_CHARACTERS)
    return os.fsencode(directory), name[:room] + PARTIAL.encode()


def _raise_exit(signum, frame):
    raise SystemExit(128 + signum)


def _write_replacing(path, write):
    directory, prefix = _temporary_prefix(path)
    try:
        mode = stat.S_IMODE(os.stat(path).st_mode)  # a replaced file keeps its permissions
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    handlers = {}
    try:
        for sig in (signal.SIGTERM, signal.SIGHUP):
            handlers[sig] = signal.signal(sig, _raise_exit)
    except ValueError:
        pass  # not the main thread: signals stay as they are
    try:
        handle, temporary = tempfile.mkstemp(prefix=prefix, dir=directory)
        temporary = os.fsdecode(temporary)
        try:
            with os.fdopen(handle, "wb") as out:
                write(out)
                out.flush()
                os.fsync(out.fileno())  # a full disk shows here at the latest, before the rename
            os.chmod(temporary, mode)
            if not replaceable(path):  # looked at again: only a regular file is ever replaced
                raise OSError(errno.EEXIST, "it is no longer a regular file")
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise
    finally:
        for sig, handler in handlers.items():
            signal.signal(sig, handler)


def _open_fifo(path):
    # A write-only open of a FIFO waits for a reader for ever; a non-blocking
    # one fails with ENXIO until a reader comes, so the wait is bounded.
    deadline = time.monotonic() + FIFO_READER_WAIT_SECONDS
    while True:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
            if time.monotonic() > deadline:
                raise OSError(e.errno, "no process opened the FIFO for reading within %d s" % FIFO_READER_WAIT_SECONDS)
            time.sleep(0.02)
            continue
        os.set_blocking(fd, True)
        return fd


def _write_in_place(path, write):
    """A device, a FIFO or a link: opened write-only and written in place, as '> path' would."""
    try:
        target = os.stat(path).st_mode
    except FileNotFoundError:
        target = None  # a dangling link: its target is created
    if target is not None and stat.S_ISFIFO(target):
        fd = _open_fifo(path)
    else:
        flags = os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC
        if target is None or stat.S_ISREG(target):
            flags |= os.O_CREAT | os.O_TRUNC
        fd = os.open(path, flags, 0o666)
    with os.fdopen(fd, "wb") as out:
        write(out)
