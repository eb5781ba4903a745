// mediaprobe scan: brings a catalogue up to date with its places. The places are walked as
// info walks them; each file's identity is compared with the catalogue's, and only what is new
// or changed is probed, by the batch's workers (or, with --feed, by whoever reads the names
// and writes the records back). The records are written by this process alone, in batched
// transactions, as they come; what is gone is marked once the walk and the probes are done.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "catalog/store.h"
#include "platform/io/byte_source.h"
#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/display.h"
#include "tools/file_list.h"
#include "tools/info_details.h"
#include "tools/remote_options.h"
#include "videoinfom/info_record.h"
#include "videoinfom/json.h"
#include "videoinfom/package.h"
#include "videoinfom/videoinfom.h"

namespace mp::tool {
namespace {

using catalog::Identity;
using catalog::Known;
using catalog::Store;

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The place as an absolute name without "." parts, doubled or trailing slashes: the
// catalogue's names must not depend on the folder the scan ran from. ".." stays, since a
// symbolic link before it decides where it leads.
std::string Absolute(const std::string& place) {
  std::string whole = place;
  if (place.empty() || place[0] != '/') {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size())) whole = std::string(cwd.data()) + "/" + place;
  }
  std::string out;
  size_t i = 0;
  while (i < whole.size()) {
    size_t j = whole.find('/', i);
    if (j == std::string::npos) j = whole.size();
    std::string part = whole.substr(i, j - i);
    if (!part.empty() && part != ".") out += "/" + part;
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

bool Under(const std::string& name, const std::string& place) {
  if (name == place) return true;
  if (place == "/") return true;
  return name.size() > place.size() && name.compare(0, place.size(), place) == 0 &&
         name[place.size()] == '/';
}

// The name the catalogue keeps for a name that was read: a web address without the secrets
// it may carry (user:password@, the signature and token parameters of a presigned query),
// so that the catalogue holds no credentials and a fresh signature finds the same entry.
std::string Kept(const std::string& name) {
  return io::IsRemoteName(name) && name.compare(0, 5, "s3://") != 0 ? io::RedactName(name) : name;
}

bool IsPrefix(const std::string& place) {
  return io::IsRemoteName(place) && place.back() == '/';
}

// A remote object's identity: size, ETag and Last-Modified.
Identity ObjectIdentity(const io::SourceIdentity& s) {
  Identity id;
  id.size = s.size;
  id.etag = s.etag;
  id.lastModified = s.lastModified;
  return id;
}

// The HEAD answers of the names, a few at a time.
struct Headed {
  bool ok = false;
  io::SourceIdentity identity;
  std::string problem;
  int number = 0;
};
std::vector<Headed> HeadAll(const std::vector<std::string>& names) {
  std::vector<Headed> out(names.size());
  size_t next = 0;
  std::mutex m;
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> lock(m);
        if (next >= names.size()) return;
        i = next++;
      }
      Headed& h = out[i];
      h.ok = io::HeadObject(names[i], &h.identity, &h.problem, &h.number);
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min<size_t>(8, names.size()); ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return out;
}

// The entries of a list of names (one a line, or NUL-separated), all of them; false with the
// reason when it cannot be read whole.
bool ReadList(const std::string& path, bool nul, std::vector<std::string>* names,
              std::string* problem) {
  FileList list({});
  if (auto why = list.Open(path, nul)) {
    *problem = *why;
    return false;
  }
  FileList::Entry e;
  for (;;) {
    FileList::Step step = list.Next(&e);
    if (step == FileList::Step::kEnd) break;
    if (step == FileList::Step::kWait) {
      pollfd p{list.Fd(), POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (e.tooLong || e.holdsNul) {
      *problem = e.tooLong ? "an entry is too long to name a file" : "an entry holds a NUL byte";
      return false;
    }
    names->push_back(e.name);
  }
  *problem = list.Error();
  return problem->empty();
}

struct Counts {
  uint64_t added = 0, changed = 0, reprobed = 0, unchanged = 0, gone = 0, failed = 0, probed = 0,
           pruned = 0;
};

// Reads "INDEX<TAB>RECORD" lines from standard input: the records of the names that were
// written, in any order. A line that is not one is reported and passed over.
bool TakeFeed(Store& store, const std::vector<std::string>& names,
              const std::vector<std::string>& keys, const std::vector<Identity>& ids,
              Counts& counts) {
  std::ios::sync_with_stdio(false);
  std::vector<bool> taken(names.size());
  std::string line;
  uint64_t lineNo = 0;
  while (std::getline(std::cin, line)) {
    ++lineNo;
    size_t tab = line.find('\t');
    char* end = nullptr;
    unsigned long long index = tab == std::string::npos ? 0 : std::strtoull(line.c_str(), &end, 10);
    std::string record = tab == std::string::npos ? "" : line.substr(tab + 1);
    catalog::Entry e;
    bool fits = tab != std::string::npos && tab > 0 && end == line.c_str() + tab &&
                index < names.size() && !taken[index];
    if (fits) {
      e.name = keys[index].empty() ? names[index] : keys[index];
      // The name is the one written out, whatever the record says.
      auto refiled = store.Refiled(record, JsonWriter::Quote(e.name), &e.ok);
      fits = refiled.has_value();
      if (fits) e.record = std::move(*refiled);
    }
    if (!fits) {
      std::fprintf(stderr, "mediaprobe: the feed's line %llu is not an index and a record\n",
                   static_cast<unsigned long long>(lineNo));
      continue;
    }
    taken[index] = true;
    e.identity = ids[index];
    e.kitVersion = MediaProbeVersion();
    e.schema = kInfoJsonSchema;
    ++counts.probed;
    if (!e.ok) ++counts.failed;
    if (!store.Put(e)) return false;
  }
  return store.Flush();
}

}  // namespace

int RunScan(const std::vector<std::string>& args) {
  std::string catalogPath;
  bool prune = false, reprobe = false, wait = false, feed = false, nul = false;
  RemoteChoices remote;
  remote.takesStats = true;
  std::vector<std::string> places;
  std::vector<std::string> lists;
  BatchOptions batch;
  batch.jobs = ProcessorCount();
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    if (!options || a.size() < 2 || a[0] != '-') {
      places.push_back(a);
    } else if (a == "--") {
      options = false;
    } else if (a == "--prune") {
      prune = true;
    } else if (a == "--reprobe") {
      reprobe = true;
    } else if (a == "--wait") {
      wait = true;
    } else if (a == "--feed") {
      feed = true;
    } else if (a == "--null") {
      nul = true;
    } else if (OptionValue(args, &i, "--catalog", &value)) {
      catalogPath = value;
    } else if (OptionValue(args, &i, "--files-from", &value)) {
      lists.push_back(value);
    } else if (int bad = WorkerOption(args, &i, batch); bad >= 0) {
      if (bad > 0) return bad;
    } else if (int taken = RemoteOption(args, &i, &remote, &value); taken != 0) {
      if (taken < 0) return UsageError(value);
      batch.timeoutSeconds = remote.timeoutSeconds;
    } else if (a == "--catalog" || a == "--files-from") {
      return UsageError(a + " needs a value");
    } else {
      return UsageError("unknown option " + a);
    }
  }
  if (catalogPath.empty()) return UsageError("scan needs --catalog FILE");
  if (nul && lists.empty()) return UsageError("--null goes with --files-from");
  if (feed && std::find(lists.begin(), lists.end(), "-") != lists.end())
    return UsageError("--feed reads the records from standard input, not a list");
  if (places.empty() && lists.empty())
    return UsageError("scan needs at least one FILE, FOLDER, URL, s3:// prefix or --files-from");
  const double start = Now();
  for (const std::string& l : lists) {
    std::string problem;
    if (!ReadList(l, nul, &places, &problem)) {
      std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(l).c_str(), problem.c_str());
      return 2;
    }
  }
  if (remote.stats) BeginStats();

  bool busy = false, remoteFailed = false;
  std::string error;
  auto store = Store::Open(catalogPath, Store::Mode::kWrite, &error, wait, &busy);
  if (!store) {
    std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(catalogPath).c_str(), error.c_str());
    return busy ? 3 : 2;
  }
  if (store->Rebuilt())
    std::fprintf(stderr, "mediaprobe: %s: an older layout, rebuilt: every file is probed again\n",
                 Displayed(catalogPath).c_str());

  // The places of an object store: prefixes, listed with each object's identity, and single
  // objects, whose identity a HEAD request gives. A listing or HEAD that fails leaves what
  // the catalogue holds of it as it was.
  std::vector<std::string> localPlaces, objectNames, prefixes;
  std::vector<io::ListedObject> objects;
  for (const std::string& p : places) {
    if (!io::IsRemoteName(p)) {
      localPlaces.push_back(Absolute(p));
    } else if (!IsPrefix(p)) {
      objectNames.push_back(p);
    } else {
      std::string problem;
      if (io::ListObjects(p, &objects, &problem)) {
        prefixes.push_back(p);
      } else {
        std::fprintf(stderr,
                     "mediaprobe: %s: %s: what the catalogue holds below it is kept as it was\n",
                     Displayed(io::RedactName(p)).c_str(), problem.c_str());
        remoteFailed = true;
      }
    }
  }
  const std::vector<Headed> headed = HeadAll(objectNames);
  // A place that is not there may be a disk that is not mounted: it is reported, and nothing
  // under it is taken for gone.
  std::vector<std::string> missing, present;
  for (const std::string& p : localPlaces) {
    std::string problem;
    if (catalog::LocalIdentity(p, &problem)) {
      present.push_back(p);
    } else {
      std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(p).c_str(), problem.c_str());
      missing.push_back(p);
    }
  }
  ExpandedNames walked = FolderFiles(present);
  std::fwrite(walked.errors.data(), 1, walked.errors.size(), stderr);
  bool walkFailed = !walked.errors.empty();

  // The catalogue may lie among the files it lists; it and its sidecar files change with every
  // scan and are no media.
  const std::string self = Absolute(catalogPath);
  std::string ignored;
  const auto selfId = catalog::LocalIdentity(catalogPath, &ignored);
  auto isSelf = [&](const std::string& name, const Identity& id) {
    if (selfId && id.inode == selfId->inode && id.device == selfId->device) return true;
    return name == self || name == self + "-wal" || name == self + "-shm" ||
           name == self + "-journal";
  };

  std::unordered_map<std::string, Known> known;
  store->ForEachKnown([&](const std::string& name, const Known& k) { known.emplace(name, k); });
  std::unordered_map<std::string, bool> seen;
  seen.reserve(walked.names.size());
  // toProbe: the names as they are read; keys: the names kept for them where they differ
  // (empty where they do not).
  std::vector<std::string> toProbe, keys;
  std::vector<Identity> ids;
  Counts counts;
  const std::string version = MediaProbeVersion();
  // Whether the name is to be probed; the counts of what it is.
  auto consider = [&](const std::string& key, const Identity& id) {
    auto k = known.find(key);
    if (k == known.end()) {
      ++counts.added;
    } else if (!(k->second.identity == id)) {
      ++counts.changed;
    } else if (reprobe || k->second.kitVersion != version || k->second.schema != kInfoJsonSchema) {
      ++counts.reprobed;
    } else {
      ++counts.unchanged;
      if (k->second.gone) store->Returned(k->second.id);
      return false;
    }
    return true;
  };
  for (std::string& name : walked.names) {
    if (!seen.emplace(name, true).second) continue;  // under two places
    std::string problem;
    auto id = catalog::LocalIdentity(name, &problem);
    if (!id) {
      seen.erase(name);
      if (problem == std::strerror(ENOENT)) continue;  // gone since the walk
      std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(name).c_str(), problem.c_str());
      walkFailed = true;
      continue;
    }
    if (isSelf(name, *id)) {
      seen.erase(name);
      continue;
    }
    if (!consider(name, *id)) continue;
    toProbe.push_back(std::move(name));
    keys.emplace_back();
    ids.push_back(*id);
  }
  walked.names.clear();
  walked.names.shrink_to_fit();
  auto takeObject = [&](const std::string& name, const Identity& id) {
    std::string key = Kept(name);
    if (!seen.emplace(key, true).second) return;
    if (!consider(key, id)) return;
    toProbe.push_back(name);
    keys.push_back(key == name ? std::string() : std::move(key));
    ids.push_back(id);
  };
  for (const io::ListedObject& o : objects) takeObject(o.name, ObjectIdentity(o.identity));
  objects.clear();
  // A named object that the server says is not there (404, 410) is gone; one that could not
  // be asked is kept as it was.
  std::vector<std::string> goneObjects;
  for (size_t i = 0; i < objectNames.size(); ++i) {
    const Headed& h = headed[i];
    const std::string& name = objectNames[i];
    if (h.ok) {
      takeObject(name, ObjectIdentity(h.identity));
      continue;
    }
    const bool isKnown = known.count(Kept(name)) > 0;
    if (h.number == ENOENT && isKnown) {
      goneObjects.push_back(Kept(name));
      continue;
    }
    std::fprintf(stderr, "mediaprobe: %s: %s%s\n", Displayed(io::RedactName(name)).c_str(),
                 h.problem.c_str(), isKnown ? ": its record is kept as it was" : "");
    remoteFailed = true;
  }
  if (!store->Flush()) {
    std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(catalogPath).c_str(),
                 store->Error().c_str());
    return 1;
  }

  int status = 0;
  if (feed) {
    // The names go out whole before any record comes in, so that the reader never waits for
    // this process while it waits for the reader.
    for (const std::string& n : toProbe) {
      std::fwrite(n.data(), 1, n.size(), stdout);
      std::fputc('\0', stdout);
    }
    std::fflush(stdout);
    ::close(STDOUT_FILENO);
    if (!TakeFeed(*store, toProbe, keys, ids, counts)) status = 1;
  } else if (!toProbe.empty()) {
    FileList names(toProbe);
    batch.summary = false;
    batch.probe = [](const std::string& path) {
      TQXVideoInfo vi(nullptr);
      vi.SetReadsDetails(true);
      InfoResult r = ProbeInfo(path, vi);
      Outcome o;
      o.ok = r.read;
      o.out = InfoJson(Kept(path), r, vi);
      return o;
    };
    batch.failed = [](const std::string& path, const std::string& reason) {
      InfoResult r;
      r.error = reason;
      Outcome o;
      o.out = InfoJson(Kept(path), r, TQXVideoInfo(nullptr));
      return o;
    };
    size_t next = 0;
    bool writeFailed = false;
    batch.take = [&](const Outcome& o) {
      if (next >= toProbe.size()) return true;
      catalog::Entry e;
      e.name = keys[next].empty() ? toProbe[next] : keys[next];
      e.identity = ids[next];
      ++next;
      e.ok = o.ok;
      e.record = o.out;
      e.kitVersion = version;
      e.schema = kInfoJsonSchema;
      ++counts.probed;
      if (!e.ok) ++counts.failed;
      if (store->Put(e)) return true;
      writeFailed = true;  // nothing more would be kept: the probes stop
      return false;
    };
    RunBatch(names, batch);
    if (writeFailed || !store->Flush()) status = 1;
  }
  if (status != 0) {
    std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(catalogPath).c_str(),
                 store->Error().c_str());
    return 1;
  }

  // What is gone: known under a place, not found there now. A folder that could not be read
  // may hold what was not listed: then nothing is taken for gone.
  std::vector<int64_t> gone, pruned;
  std::sort(goneObjects.begin(), goneObjects.end());
  for (const auto& [name, k] : known) {
    if (seen.count(name)) continue;
    bool under = false;
    for (const std::string& p : present)
      under = under || (!walkFailed && !name.empty() && name[0] == '/' && Under(name, p));
    // A prefix's objects are all in its listing, whatever became of the local places.
    for (const std::string& p : prefixes) under = under || name.compare(0, p.size(), p) == 0;
    under = under || std::binary_search(goneObjects.begin(), goneObjects.end(), name);
    if (!under) continue;
    if (!k.gone) {
      gone.push_back(k.id);
      ++counts.gone;
    }
    if (prune) pruned.push_back(k.id);
    counts.pruned += prune;
  }
  if (walkFailed && !present.empty() && !known.empty())
    std::fprintf(stderr, "mediaprobe: not every file could be listed: none is marked gone\n");
  if (!(prune ? store->Delete(pruned) : store->MarkGone(gone, catalog::UnixNow()))) {
    std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(catalogPath).c_str(),
                 store->Error().c_str());
    return 1;
  }

  std::fprintf(stderr,
               "mediaprobe: scan: %llu new, %llu changed, %llu reprobed, %llu unchanged, %llu "
               "gone, %llu failed, %llu probed, %.1f s\n",
               static_cast<unsigned long long>(counts.added),
               static_cast<unsigned long long>(counts.changed),
               static_cast<unsigned long long>(counts.reprobed),
               static_cast<unsigned long long>(counts.unchanged),
               static_cast<unsigned long long>(counts.gone),
               static_cast<unsigned long long>(counts.failed),
               static_cast<unsigned long long>(counts.probed), Now() - start);
  if (prune)
    std::fprintf(stderr, "mediaprobe: scan: %llu pruned\n",
                 static_cast<unsigned long long>(counts.pruned));
  if (remote.stats) PrintStats();
  return counts.failed > 0 || walkFailed || remoteFailed || !missing.empty() ? 1 : 0;
}

}  // namespace mp::tool
