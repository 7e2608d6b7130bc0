// Writing a file so that it replaces what is at its path all at once, or not
// at all.
//
// The new content goes to a file of its own in the target's folder; only
// Commit puts it at the target's path, by rename, so a reader (or a later
// run) finds either the earlier file whole or the new one whole. Where the
// system allows, that file has no name until Commit (a process killed while
// writing leaves nothing behind); elsewhere it is a hidden, uniquely named
// file beside the target that Discard removes.
//
// What may stand at the target: nothing, a regular file the caller may write
// (its permissions pass to the new file), or a symbolic link, which is
// replaced, never written through. A folder, device, FIFO or socket there is
// refused and left alone. Nothing is forced to the disk (no fsync): a crash of
// the whole system may still lose the newest content.
//
// POSIX file operations; paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace ostra::utils {

// Whether a new file may take the place of what is at `path`: true when
// nothing is there, or a regular file or a symbolic link. Anything else, or a
// path that cannot be looked at, is false (errno tells why; EEXIST for
// something that is not a regular file).
bool IsReplaceable(const std::string& path);

// Makes a new, empty file beside `target`, hidden and uniquely named, with
// the target's extension (so a writer that picks the format by the
// extension still sees it). Returns its path, or empty when it cannot be
// made. Only the caller's run uses the name; it is the caller's to remove.
std::string CreateFileBeside(const std::string& target);

// Renames `file` over `target` (see IsReplaceable), giving it the
// permissions of a regular file there. False, with `target` unchanged, when
// it cannot; `file` is then left where it was.
bool ReplaceWith(const std::string& file, const std::string& target);

// Removes `path` when it is there; errors are ignored.
void RemoveQuietly(const std::string& path);

// A file a run put at a path, known by what it is rather than by its name, so
// that the run can take it back without removing a file that took the name
// since.
class CPlacedFile {
public:
  const std::string& Path() const { return path; }
  // Removes the file at Path() while it is still the one that was placed
  // there. False when something else is there (left alone) or nothing is.
  bool Remove() const;

private:
  friend class CStagedFile;
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// A finished file of this run that waits, beside the place it is meant for,
// until it takes a free place; it never takes the place of anything that is
// there.
//
// CreateNamed makes a new, hidden, uniquely named file for a writer that
// takes a path (created exclusively, never through a link). Once the writer
// is done, Seal moves its content into a file that has no name, where the
// system allows (and the process has a descriptor to spare for it), so that
// a process killed from then on leaves nothing behind; elsewhere the hidden
// file stays and Discard removes it.
class CStagedFile {
public:
  CStagedFile() = default;
  CStagedFile(CStagedFile&& other) noexcept;
  CStagedFile& operator=(CStagedFile&& other) noexcept;
  CStagedFile(const CStagedFile&) = delete;
  CStagedFile& operator=(const CStagedFile&) = delete;
  ~CStagedFile() { Discard(); }

  // The path of a new empty file beside `place`, for the writer; empty when
  // none can be made (errno tells why).
  std::string CreateNamed(const std::string& place);
  // The writer has finished: where the system allows, the content moves
  // into an unnamed file. False when the file is no longer a regular file.
  bool Seal();
  // Whether `path` is a regular file (a link there is not followed) holding
  // exactly the bytes of the sealed file.
  bool SameContentAs(const std::string& path) const;
  // Puts the sealed file at `path` when nothing is there, all at once: of
  // two runs placing files at one path, one wins and the other is told so.
  // False, with what is there left alone, when something is (errno EEXIST)
  // or the folder takes no file (errno tells why). When placed, `placed`
  // (if given) tells the file and where it went.
  bool Place(const std::string& path, CPlacedFile* placed = nullptr);
  // Removes the file; nothing of it stays.
  void Discard();

private:
  std::string named;  // its path while it has one
  int descriptor = -1;  // the file, while it has no name
  bool sealed = false;
};

class CReplacingFile {
public:
  CReplacingFile() = default;
  CReplacingFile(const CReplacingFile&) = delete;
  CReplacingFile& operator=(const CReplacingFile&) = delete;
  ~CReplacingFile() { Discard(); }

  // Makes the new file that is to replace `target`, open for writing. False,
  // with nothing made, when the target is not replaceable (see IsReplaceable),
  // is a regular file this process may not write, or the folder takes no new
  // file; also when a file is open already. After a false answer of Create or
  // Commit, errno tells the system's reason.
  bool Create(const std::string& target);
  bool IsOpen() const { return descriptor >= 0; }
  // The open file, for writing; -1 when none. It stays owned by this object:
  // a caller that wants a stream of its own duplicates it.
  int Descriptor() const { return descriptor; }

  // Puts the written file at the target's path and closes it. False when
  // that cannot be done: the new file is then removed and the target left as
  // it was. Also false when no file is open.
  bool Commit();
  // Closes and removes the new file; the target stays as it was.
  void Discard();

private:
  std::string target;
  std::string named;  // the new file's path while it has one; empty while it has no name
  int descriptor = -1;
};

}  // namespace ostra::utils
