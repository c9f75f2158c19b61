// What a rerun takes from the journals of earlier runs: whether a job is done already, and the
// other reports of the same manifest (other shard counts), whose done jobs count too.
#pragma once

#include <string>

#include "Manifest.h"
#include "Report.h"

namespace render {

// A job is done when a record of its digest says so and its output is still the file that
// record describes: the same size, modification time and inode (as make and rsync judge it),
// or with verify the same SHA-256.
bool doneEarlier(const Journal& earlier, const BatchJob& job, const std::string& print,
                 bool verify);

// The other reports of the same manifest (unsharded, or of any shard count), read for jobs done
// there: a job another partition of the manifest rendered need not render again.
void addSiblingReports(const std::string& manifest, const std::string& own, Journal& into);

}  // namespace render
