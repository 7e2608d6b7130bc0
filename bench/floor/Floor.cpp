// tsyfloor: the least work that writes our document for a flat mesh of N
// triangles: only number formatting and buffered writes, nothing read, no
// model. It writes the same text, shape for shape, as the exporter does for
// the model `tsygen flat N` makes (one Shape per triangle with its own three
// points, numbers at 3 decimals without trailing zeros), so its time is the
// floor for ours.
//
//   tsyfloor N OUT.wrl
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

class Writer {
public:
  explicit Writer(std::FILE* f) : file(f), buffer(1 << 17) {}
  ~Writer() { Flush(); }
  void Put(std::string_view s) {
    if (used + s.size() > buffer.size()) Flush();
    std::memcpy(buffer.data() + used, s.data(), s.size());
    used += s.size();
  }
  // `v` with 3 decimals, trailing zeros and a last point dropped.
  void Number(double v) {
    if (used + 64 > buffer.size()) Flush();
    char* begin = buffer.data() + used;
    char* end = std::to_chars(begin, begin + 64, v, std::chars_format::fixed, 3).ptr;
    while (end - begin > 1 && end[-1] == '0') --end;
    if (end - begin > 1 && end[-1] == '.') --end;
    used = static_cast<std::size_t>(end - buffer.data());
  }
  void Flush() {
    if (used != 0 && std::fwrite(buffer.data(), 1, used, file) != used) {
      std::perror("write");
      std::exit(1);
    }
    used = 0;
  }

private:
  std::FILE* file;
  std::vector<char> buffer;
  std::size_t used = 0;
};

struct Point {
  double x, y, z;
};

// The grid of `tsygen flat`: its points in inches.
Point GridPoint(long long columns, long long i, long long j) {
  (void)columns;
  return {static_cast<double>(i * 1250) / 1000.0, static_cast<double>(j * 1250) / 1000.0,
          static_cast<double>((i * 37 + j * 91) % 1000) / 1000.0};
}

}  // namespace

int main(int argc, char** argv) {
  const long long faces = argc == 3 ? std::atoll(argv[1]) : 0;
  if (faces < 1) {
    std::fprintf(stderr, "usage: tsyfloor N OUT.wrl\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  {
    Writer w(f);
    w.Put("#VRML V2.0 utf8\n");
    const long long cells = (faces + 1) / 2;
    const long long columns = std::max<long long>(1, static_cast<long long>(std::sqrt(static_cast<double>(cells))));
    long long made = 0;
    bool first = true;
    auto triangle = [&](const Point& a, const Point& b, const Point& c) {
      w.Put("Shape {\n");
      w.Put(first ? "appearance DEF COL_FrontColor Appearance {\nmaterial Material { diffuseColor 1 1 1 }\n}\n"
                  : "appearance USE COL_FrontColor\n");
      first = false;
      w.Put("geometry IndexedFaceSet {\nsolid FALSE\ncoord Coordinate {\npoint [\n");
      for (const Point* p : {&a, &b, &c}) {
        w.Number(p->x);
        w.Put(" ");
        w.Number(p->y);
        w.Put(" ");
        w.Number(p->z);
        w.Put(",\n");
      }
      w.Put("]\n}\ncoordIndex [\n0\n1\n2\n-1\n]\n}\n}\n");
      ++made;
    };
    for (long long j = 0; made < faces; ++j) {
      for (long long i = 0; i < columns && made < faces; ++i) {
        const Point a = GridPoint(columns, i, j), b = GridPoint(columns, i + 1, j);
        const Point c = GridPoint(columns, i + 1, j + 1), d = GridPoint(columns, i, j + 1);
        triangle(a, b, c);
        if (made < faces) triangle(a, c, d);
      }
    }
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
