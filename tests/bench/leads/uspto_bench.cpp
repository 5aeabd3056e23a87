// Parse rate of the trademark day-file reader against `xmllint --stream` on the same generated file, the two
// run in turn and the medians compared, with the floors beside them in the same run: libxml2's SAX2 push parser
// with no handlers (what our reader is built on) and its xmlTextReader (what xmllint --stream runs).
//   leads_uspto_bench [case files]   (default 300000, about 330 MB of XML; --tiny for a quick run)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "leads/uspto.h"
#include "tests/leads/trademark_gen.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipfixture.h"

extern char** environ;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

long peak_rss_mb() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// CPU seconds of this process so far: on a busy machine wall time says more about the neighbours.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double lint_cpu = -1;  // CPU seconds of the last xmllint run

double run_xmllint(const std::string& file) {
  std::string prog = tolv::testing::find_program("xmllint");
  if (prog.empty()) return -1;
  std::vector<std::string> args{prog, "--stream", "--noout", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  lint_cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
             static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return seconds_since(t);
}

// CPU seconds to parse the file read in 8 KiB pieces, as the reader is fed.
template <class Fn>
double parse_cpu(const std::filesystem::path& file, Fn feed) {
  double c = cpu_now();
  std::ifstream x(file, std::ios::binary);
  char buf[8192];
  while (x.read(buf, sizeof buf) || x.gcount() > 0) feed(buf, static_cast<int>(x.gcount()));
  feed(nullptr, 0);
  return cpu_now() - c;
}

double sax2_floor(const std::filesystem::path& file) {
  xmlSAXHandler h{};
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                        const xmlChar**) {};
  h.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
  h.characters = [](void*, const xmlChar*, int) {};
  xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&h, nullptr, nullptr, 0, nullptr);
  xmlCtxtUseOptions(ctx, XML_PARSE_NONET);
  double s = parse_cpu(file, [&](const char* d, int n) { xmlParseChunk(ctx, d, n, d ? 0 : 1); });
  xmlFreeParserCtxt(ctx);
  return s;
}

double reader_floor(const std::filesystem::path& file) {
  double c = cpu_now();
  xmlTextReaderPtr r = xmlReaderForFile(file.c_str(), nullptr, XML_PARSE_NONET);
  while (r && xmlTextReaderRead(r) == 1) {
  }
  if (r) xmlFreeTextReader(r);
  return cpu_now() - c;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t cases = 300'000;
  if (argc > 1) cases = std::strcmp(argv[1], "--tiny") == 0 ? 500 : std::stoul(argv[1]);
  tolv::testing::TempDir dir;
  const auto xml_path = dir / "apc.xml";
  const auto zip_path = dir / "apc.zip";
  {
    tolv::testing::TrademarkXmlGen gen(cases, 11);
    std::ofstream out(xml_path, std::ios::binary);
    for (auto s = gen.next(); !s.empty(); s = gen.next()) out << s;
  }
  std::ifstream in(xml_path, std::ios::binary);
  tolv::testing::write_zip_streamed(zip_path, "apc.xml", [&in] {
    std::string buf(1 << 16, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.resize(static_cast<size_t>(in.gcount()));
    return buf;
  });
  const double mb = static_cast<double>(std::filesystem::file_size(xml_path)) / (1 << 20);

  // The XML alone, streamed from disk in 8 KiB pieces: the like-for-like comparison with xmllint, run in turn
  // with it so both meet the same neighbours.
  const int rounds = cases <= 500 ? 1 : 5;
  std::vector<double> ours_walls, ours_cpus, lint_walls, lint_cpus;
  std::vector<tolv::leads::TrademarkRecord> records;
  for (int round = 0; round < rounds; ++round) {
    records.clear();
    auto t = std::chrono::steady_clock::now();
    double c = cpu_now();
    {
      tolv::leads::TrademarkXmlReader reader("AZ", "20250311", records);
      std::ifstream x(xml_path, std::ios::binary);
      char buf[8192];
      while (x.read(buf, sizeof buf) || x.gcount() > 0) {
        if (!reader.feed(buf, static_cast<size_t>(x.gcount()))) return 1;
      }
      if (!reader.finish()) return 1;
    }
    ours_walls.push_back(seconds_since(t));
    ours_cpus.push_back(cpu_now() - c);
    const double lw = run_xmllint(xml_path.string());
    if (lw > 0) {
      lint_walls.push_back(lw);
      lint_cpus.push_back(lint_cpu);
    }
  }
  const double ours_xml = median(ours_walls), ours_xml_cpu = median(ours_cpus);

  // The command's path: the whole ZIP in memory, inflated and parsed as a stream.
  const std::string zip = tolv::testing::read_file(zip_path);
  const long rss_before = peak_rss_mb();
  auto zt = std::chrono::steady_clock::now();
  auto r = tolv::leads::read_trademark_zip(zip, "AZ", "20250311");
  const double ours_zip = seconds_since(zt);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  const double lint = lint_walls.size() == static_cast<size_t>(rounds) ? median(lint_walls) : -1;
  lint_cpu = median(lint_cpus);

  std::printf("trademark day file: %zu case files, %.1f MB of XML, %.1f MB zipped, %zu kept\n", cases, mb,
              static_cast<double>(zip.size()) / (1 << 20), r->size());
  std::printf("  ours, XML stream   %8.1f MB/s (median of %d, in turn with xmllint)\n", mb / ours_xml, rounds);
  std::printf("  ours, from ZIP     %8.1f MB/s (peak memory grew by %ld MB while reading)\n", mb / ours_zip,
              peak_rss_mb() - rss_before);
  if (lint > 0) {
    std::printf("  xmllint --stream   %8.1f MB/s\n", mb / lint);
    std::printf("  ratio ours/xmllint %8.2f (XML stream), %.2f (from ZIP)\n", lint / ours_xml, lint / ours_zip);
    std::printf("  CPU time ours/xmllint %.2fx on the XML stream (goal: at most 1.0x)\n", ours_xml_cpu / lint_cpu);
    const double sax = sax2_floor(xml_path), rd = reader_floor(xml_path);
    std::printf("  CPU s: ours %.3f | xmllint --stream %.3f | libxml2 SAX2 push, no handlers %.3f (%.2fx xmllint) | "
                "libxml2 xmlTextReader %.3f (%.2fx)\n",
                ours_xml_cpu, lint_cpu, sax, sax / lint_cpu, rd, rd / lint_cpu);
    std::printf("  ours over bare SAX2 %.2fx (the cost of our handlers and reading)\n", ours_xml_cpu / sax);
  } else {
    std::printf("  xmllint --stream   not run (missing or failed)\n");
  }
  return records.size() == r->size() ? 0 : 1;
}
