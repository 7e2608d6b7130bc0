// Many models converted at once, each in a process of its own: the
// exporter plug-in runs on one thread, so models go side by side as
// separate runs of this program.
#pragma once

#include <string>
#include <vector>

struct BatchJob {
  std::string model;
  std::string output;  // DIR/NAME.wrl, NAME the model's file name without its extension
};

// The job of each model, its document in `folder`. Two models whose
// documents would have the same name are refused before anything starts:
// the reason names both, and `jobs` is left empty.
std::string PlanBatch(const std::vector<std::string>& models, const std::string& folder,
                      std::vector<BatchJob>& jobs);

// How many models go at once when -j does not say: the processors this
// process may run on.
unsigned DefaultParallelRuns();

struct BatchSettings {
  std::vector<std::string> childArgs;  // before "export": --plugin PATH; after it: the export flags
  std::vector<std::string> exportFlags;
  unsigned parallel = 1;
  bool quiet = false;    // nothing on stdout; a failure's summary on stderr
  bool verbose = false;  // each model's full report
  bool html = false;     // each model's web page beside its document
  bool verify = false;   // each document checked against its model (export --verify)
};

// Runs every job in a process of its own (this program, `export` with the
// flags), `parallel` at a time; one that fails does not stop the others.
// Prints what each run told and a summary, in which documents written but
// incomplete (a run's status 4) and documents that differ from their model
// (status 5, verify) are named apart. Returns 0 when all were written
// complete and agree, 1 when any failed (or lacks the page asked for),
// else 4 when any is incomplete, else 5 when any differs; 128 + the signal
// when a signal cancelled the batch.
int RunBatch(const std::vector<BatchJob>& jobs, const BatchSettings& settings);
