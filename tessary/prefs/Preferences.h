// The host's per-user preference store.
//
// Values live in sections of keys, kept in one UTF-8 text file per user:
//   $TESSARY_CONFIG_HOME/preferences.ini when that variable is set (tests),
//   else $XDG_CONFIG_HOME/tessary/preferences.ini (an absolute XDG_CONFIG_HOME),
//   else ~/.config/tessary/preferences.ini.
// Every Set* stores the value and writes the whole file at once: to a
// temporary file in the same folder, flushed to disk, then renamed over the old
// one, so a crash leaves either the old or the new file, never half of one.
// When a write fails, every value set stays in memory and the next Set*
// writes them all again.
//
// A file that cannot be read (also one that is no regular file: a FIFO, a
// device, a folder) or does not parse reads as empty, and the store
// then refuses to write over it: Set* keeps the value for this process only,
// Flush returns false, and GetLastError says why (the reason is also printed
// once to stderr, the only place a user of a plug-in would see it).
#pragma once

#include <cstdint>
#include <string>

#include "support/UString.h"

#if defined(_WIN32)
#  define TSY_PREFS_API __declspec(dllexport)
#else
#  define TSY_PREFS_API __attribute__((visibility("default")))
#endif

namespace ostra::prefs {

// The store's interface. The slot order is part of the contract with plug-ins:
// thirteen operations, then GetBool (slot 13) and SetBool (slot 14). The store
// is owned by the library; there is no virtual destructor. All operations run
// on the caller's thread and are not synchronised.
class IPreferences {
public:
  // Slot 0: path of the file backing the store (UTF-8).
  virtual std::string GetStorePath() const = 0;
  // Slot 1: resolves the path again from the environment and rereads the file.
  // False when the file exists but could not be read or parsed.
  virtual bool Reload() = 0;
  // Slot 2: writes the current values to the file. False (with GetLastError
  // set) when the file could not be written or is protected because it did not
  // parse.
  virtual bool Flush() = 0;
  // Slot 3: the reason of the last failure, empty when there was none.
  virtual std::string GetLastError() const = 0;
  // Slot 4: whether the section holds the key (any type).
  virtual bool HasKey(const ostra_ustring& section, const ostra_ustring& key) const = 0;
  // Slot 5: removes the key; true when it was there.
  virtual bool RemoveKey(const ostra_ustring& section, const ostra_ustring& key) = 0;
  // Slot 6: removes the section with all its keys; true when it was there.
  virtual bool RemoveSection(const ostra_ustring& section) = 0;
  // Slots 7 to 12: typed values; a missing value, or one that does not read as
  // the asked type, gives `fallback`.
  virtual ostra_ustring GetString(const ostra_ustring& section, const ostra_ustring& key,
                                  const ostra_ustring& fallback) const = 0;
  virtual void SetString(const ostra_ustring& section, const ostra_ustring& key,
                         const ostra_ustring& value) = 0;
  virtual std::int32_t GetInt(const ostra_ustring& section, const ostra_ustring& key,
                              std::int32_t fallback) const = 0;
  virtual void SetInt(const ostra_ustring& section, const ostra_ustring& key,
                      std::int32_t value) = 0;
  virtual double GetDouble(const ostra_ustring& section, const ostra_ustring& key,
                           double fallback) const = 0;
  virtual void SetDouble(const ostra_ustring& section, const ostra_ustring& key,
                         double value) = 0;
  // Slot 13: the stored bool, else `fallback`. The file holds "true" or
  // "false"; "yes"/"no", "on"/"off" and "1"/"0", in any case, read too. A
  // value that reads as none of them gives `fallback`, and a warning naming
  // the file, the line and the key goes to stderr (once per key). GetInt and
  // GetDouble warn alike.
  virtual bool GetBool(const ostra_ustring& section, const ostra_ustring& key,
                       bool fallback) const = 0;
  // Slot 14: stores the bool and writes the file.
  virtual void SetBool(const ostra_ustring& section, const ostra_ustring& key, bool value) = 0;

protected:
  ~IPreferences() = default;
};

// The process-wide store, created (and its file read) on first use.
TSY_PREFS_API IPreferences& Get();

// How many times the store has failed to write its file in this process (a
// Flush that returned false, also the one inside a Set*). A host compares it
// before and after handing the store to a plug-in to learn whether what the
// plug-in stored was saved; GetLastError then says why not.
TSY_PREFS_API unsigned FailedSaves();

}  // namespace ostra::prefs
