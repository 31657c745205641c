#!/usr/bin/python3
"""A FUSE file system that models a disk at its strictest: after a power cut
a file holds what it held at its last fsync, and a folder holds the entries
it had at its last fsync. Everything else written meanwhile is lost.

Usage: flushed_only_fs.py MOUNTPOINT

Runs in the foreground until unmounted. Control lines on standard input,
each answered by one line on standard output:
  cut     the power is cut: every file and folder goes back to what was
          last flushed; answers "cut"
  flushes answers "flushes N": how many file and folder flushes so far
Prints "mounted" once the kernel has mounted it.

Mounted with every kernel cache off (no attribute, entry or page caching),
so that what the launcher reads after a cut is what the model holds. As
the kernels forwards no syncfs to FUSE, a program that relies on syncfs
alone keeps nothing here; that is the point of the model.
"""

import errno
import stat
import sys
import threading
import time

import fusepy


class Node:
    def __init__(self, folder, mode):
        self.folder = folder
        self.mode = mode
        now = time.time_ns()
        self.mtime = now
        # What the program sees now.
        self.data = bytearray()
        self.entries = {}
        # What a power cut leaves.
        self.flushed_data = bytes()
        self.flushed_mtime = now
        self.flushed_mode = mode
        self.flushed_entries = {}

    def flush(self):
        if self.folder:
            self.flushed_entries = dict(self.entries)
        else:
            self.flushed_data = bytes(self.data)
            self.flushed_mtime = self.mtime
            self.flushed_mode = self.mode


def fail(code):
    return fusepy.FuseOSError(code)


class FlushedOnly(fusepy.Operations):
    def __init__(self):
        self.lock = threading.RLock()
        self.root = Node(True, stat.S_IFDIR | 0o755)
        self.handles = {}
        self.next_handle = 1
        self.flushes = 0

    # Control.

    def power_cut(self):
        with self.lock:
            seen = set()

            def revert(node):
                if id(node) in seen:
                    return
                seen.add(id(node))
                if node.folder:
                    node.entries = dict(node.flushed_entries)
                    for child in node.entries.values():
                        revert(child)
                else:
                    node.data = bytearray(node.flushed_data)
                    node.mtime = node.flushed_mtime
                    node.mode = node.flushed_mode

            revert(self.root)
            self.handles.clear()

    # Lookup.

    def find(self, path):
        node = self.root
        for part in path.split("/"):
            if not part:
                continue
            if not node.folder:
                raise fail(errno.ENOTDIR)
            if part not in node.entries:
                raise fail(errno.ENOENT)
            node = node.entries[part]
        return node

    def parent_and_name(self, path):
        head, _, name = path.rstrip("/").rpartition("/")
        parent = self.find(head or "/")
        if not parent.folder:
            raise fail(errno.ENOTDIR)
        return parent, name

    def handle(self, node):
        number = self.next_handle
        self.next_handle += 1
        self.handles[number] = node
        return number

    def node_of(self, path, fh):
        node = self.handles.get(fh) if fh else None
        return node if node is not None else self.find(path)

    # Metadata.

    def getattr(self, path, fh=None):
        with self.lock:
            node = self.node_of(path, fh)
            seconds = node.mtime / 1e9
            return {
                "st_mode": node.mode,
                "st_nlink": 2 if node.folder else 1,
                "st_size": len(node.data) if not node.folder else 4096,
                "st_mtime": seconds,
                "st_ctime": seconds,
                "st_atime": seconds,
                "st_uid": 0,
                "st_gid": 0,
            }

    def chmod(self, path, mode):
        with self.lock:
            node = self.find(path)
            node.mode = (node.mode & ~0o7777) | (mode & 0o7777)
            return 0

    def chown(self, path, uid, gid):
        return 0

    def utimens(self, path, times=None):
        with self.lock:
            node = self.find(path)
            node.mtime = int(times[1] * 1e9) if times else time.time_ns()
            return 0

    def statfs(self, path):
        blocks = 1 << 30
        return {
            "f_bsize": 4096, "f_frsize": 4096, "f_blocks": blocks, "f_bfree": blocks, "f_bavail": blocks,
            "f_files": 1 << 20, "f_ffree": 1 << 20, "f_favail": 1 << 20, "f_namemax": 255,
        }

    # Folders.

    def readdir(self, path, fh):
        with self.lock:
            node = self.find(path)
            if not node.folder:
                raise fail(errno.ENOTDIR)
            return [".", ".."] + list(node.entries)

    def mkdir(self, path, mode):
        with self.lock:
            parent, name = self.parent_and_name(path)
            if name in parent.entries:
                raise fail(errno.EEXIST)
            parent.entries[name] = Node(True, stat.S_IFDIR | (mode & 0o7777))
            parent.mtime = time.time_ns()
            return 0

    def rmdir(self, path):
        with self.lock:
            parent, name = self.parent_and_name(path)
            node = parent.entries.get(name)
            if node is None:
                raise fail(errno.ENOENT)
            if not node.folder:
                raise fail(errno.ENOTDIR)
            if node.entries:
                raise fail(errno.ENOTEMPTY)
            del parent.entries[name]
            return 0

    def fsyncdir(self, path, datasync, fh):
        with self.lock:
            self.find(path).flush()
            self.flushes += 1
            return 0

    # Files.

    def create(self, path, mode, fi=None):
        with self.lock:
            parent, name = self.parent_and_name(path)
            if name in parent.entries:
                raise fail(errno.EEXIST)
            node = Node(False, stat.S_IFREG | (mode & 0o7777))
            parent.entries[name] = node
            parent.mtime = time.time_ns()
            return self.handle(node)

    def open(self, path, flags):
        with self.lock:
            node = self.find(path)
            if node.folder:
                raise fail(errno.EISDIR)
            if flags & 0o1000:  # O_TRUNC
                node.data = bytearray()
                node.mtime = time.time_ns()
            return self.handle(node)

    def read(self, path, size, offset, fh):
        with self.lock:
            node = self.node_of(path, fh)
            return bytes(node.data[offset:offset + size])

    def write(self, path, data, offset, fh):
        with self.lock:
            node = self.node_of(path, fh)
            if offset > len(node.data):
                node.data.extend(b"\0" * (offset - len(node.data)))
            node.data[offset:offset + len(data)] = data
            node.mtime = time.time_ns()
            return len(data)

    def truncate(self, path, length, fh=None):
        with self.lock:
            node = self.node_of(path, fh)
            if length < len(node.data):
                del node.data[length:]
            else:
                node.data.extend(b"\0" * (length - len(node.data)))
            node.mtime = time.time_ns()
            return 0

    def fsync(self, path, datasync, fh):
        with self.lock:
            self.node_of(path, fh).flush()
            self.flushes += 1
            return 0

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        with self.lock:
            self.handles.pop(fh, None)
            return 0

    # Names.

    def unlink(self, path):
        with self.lock:
            parent, name = self.parent_and_name(path)
            node = parent.entries.get(name)
            if node is None:
                raise fail(errno.ENOENT)
            if node.folder:
                raise fail(errno.EISDIR)
            del parent.entries[name]
            return 0

    def rename(self, old, new):
        with self.lock:
            old_parent, old_name = self.parent_and_name(old)
            new_parent, new_name = self.parent_and_name(new)
            node = old_parent.entries.get(old_name)
            if node is None:
                raise fail(errno.ENOENT)
            replaced = new_parent.entries.get(new_name)
            if replaced is not None and replaced is not node:
                if replaced.folder and not node.folder:
                    raise fail(errno.EISDIR)
                if node.folder and not replaced.folder:
                    raise fail(errno.ENOTDIR)
                if replaced.folder and replaced.entries:
                    raise fail(errno.ENOTEMPTY)
            del old_parent.entries[old_name]
            new_parent.entries[new_name] = node
            return 0

    def symlink(self, target, source):
        raise fail(errno.EPERM)

    def link(self, target, source):
        raise fail(errno.EPERM)

    def init(self, path):
        print("mounted", flush=True)


def serve_control(model):
    for line in sys.stdin:
        command = line.strip()
        if command == "cut":
            model.power_cut()
            print("cut", flush=True)
        elif command == "flushes":
            with model.lock:
                print(f"flushes {model.flushes}", flush=True)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: flushed_only_fs.py MOUNTPOINT")
    model = FlushedOnly()
    threading.Thread(target=serve_control, args=(model,), daemon=True).start()
    fusepy.FUSE(model, sys.argv[1], foreground=True, nothreads=False, direct_io=True, attr_timeout=0,
                entry_timeout=0, negative_timeout=0, hard_remove=True, big_writes=True)


if __name__ == "__main__":
    main()
