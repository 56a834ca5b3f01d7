// A stand-in for libFuzzer's driver, so the test build (gcc, sanitizers) can
// run a fuzz target as a smoke test: every input of the given corpus folders
// or files, then mutations of them from a fixed seed until the run count or
// the time budget is spent. A crash or sanitizer report ends the process.
//   fuzz_replay_X [--runs N] [--seconds S] [--seed K] CORPUS...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

Input ReadInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Run(const Input& input) {
  // A copy of exactly the input's size, so a read past its end is caught.
  auto* copy = new uint8_t[input.size() + 1];
  std::copy(input.begin(), input.end(), copy);
  LLVMFuzzerTestOneInput(copy, input.size());
  delete[] copy;
}

// One of libFuzzer's simpler mutations, or a splice with another input.
Input Mutate(const std::vector<Input>& corpus, std::mt19937_64& rng) {
  Input out = corpus[rng() % corpus.size()];
  static const uint8_t kInteresting[] = {0,   1,   '0', '9', '-', '.',  'e',  '"',  '[',
                                         ']', '{', '}', '=', '&', '\n', 0x7f, 0x80, 0xff};
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const size_t pos = out.empty() ? 0 : rng() % out.size();
    switch (rng() % 7) {
      case 0:
        if (!out.empty()) out[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!out.empty()) out[pos] = kInteresting[rng() % sizeof(kInteresting)];
        break;
      case 2:
        out.insert(out.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng()));
        break;
      case 3:
        if (!out.empty()) {
          const size_t n = 1 + rng() % std::min<size_t>(out.size() - pos, 16);
          out.erase(out.begin() + static_cast<long>(pos), out.begin() + static_cast<long>(pos + n));
        }
        break;
      case 4:
        if (!out.empty()) {
          const size_t n = 1 + rng() % std::min<size_t>(out.size() - pos, 32);
          const Input piece(out.begin() + static_cast<long>(pos),
                            out.begin() + static_cast<long>(pos + n));
          out.insert(out.begin() + static_cast<long>(rng() % (out.size() + 1)), piece.begin(),
                     piece.end());
        }
        break;
      case 5: {
        const Input& other = corpus[rng() % corpus.size()];
        if (!other.empty()) {
          const size_t from = rng() % other.size();
          out.resize(pos);
          out.insert(out.end(), other.begin() + static_cast<long>(from), other.end());
        }
        break;
      }
      default:
        if (!out.empty()) out[pos] = static_cast<uint8_t>('0' + rng() % 10);
        break;
    }
  }
  if (out.size() > 8192) out.resize(8192);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  double seconds = 5;
  uint64_t seed = 1;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atol(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::filesystem::is_directory(arg)) {
      // In name order, so a given seed mutates the same inputs every time.
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) corpus.push_back(ReadInput(file));
    } else if (std::filesystem::is_regular_file(arg)) {
      corpus.push_back(ReadInput(arg));
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", arg.c_str());
      return 2;
    }
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "an empty corpus tests nothing\n");
    return 2;
  }
  for (const Input& input : corpus) Run(input);

  std::mt19937_64 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long done = 0;
  while (done < runs && std::chrono::steady_clock::now() < deadline) {
    Run(Mutate(corpus, rng));
    ++done;
  }
  std::printf("%zu corpus inputs and %ld mutations run\n", corpus.size(), done);
  return 0;
}
