// tsygen: writes benchmark models, each family stressing one path of the
// exporter, as model files (.tsym) and, for plain meshes, as binary PLY.
//
//   tsygen FAMILY FACES OUT.tsym [OUT.ply]
//
// Families:
//   flat      triangles in a grid; inner edges soft and smooth
//   quads     quads in a grid; inner edges soft and smooth
//   holes     square faces, each with a big square hole (triangulated path)
//   windows   one wall with a grid of square windows, about FACES / 6 of
//             them: one face that grows (triangulated path)
//   cone      one apex shared by every face; the spokes soft and smooth
//   torus     a ring tube of triangles, every edge soft and smooth (a closed
//             smooth surface, as a scan is)
//   shuffled  the torus with its faces in a random order (the same from run
//             to run), so neighbours are far apart in the lists
//   instances few definitions of 100 faces placed many times
//   nesting   groups nested 40 deep, 10 faces at every level
//   textured  one textured material per 100 faces
//   edges0    hard edges in colour mode 0, each with one of 64 colours
//
// Families of one face with FACES holes that touch (triangulated path; the
// holes overlap, so the face is not a valid one, but it must still be
// triangulated in near-linear time):
//   sameholes  every hole the same four vertices of the face's list
//   copyholes  every hole four vertices of its own, all at one place
//   touchholes holes on the black squares of a chess board, touching their
//              neighbours at the corners (shared vertices)
//   edgeholes  holes in a row along the bottom, each sharing its bottom edge
//              with the outer loop
//   crossholes squares of one size, each shifted a little up and right from
//              the one before, so that every two of them cross (the arrangement
//              grows with the square of FACES)
//
// The numbers are whole thousandths, so the model and the PLY (floats) hold
// the same points, and the geometry is the same from run to run.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO_OVERRIDE
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Buffered output with plain number formatting.
class Out {
public:
  explicit Out(const char* path) : file(std::fopen(path, "wb")) {
    if (file == nullptr) {
      std::perror(path);
      std::exit(1);
    }
    buffer.resize(1 << 20);
  }
  ~Out() {
    Flush();
    if (std::fclose(file) != 0) {
      std::perror("close");
      std::exit(1);
    }
  }
  Out& operator<<(std::string_view s) {
    if (used + s.size() > buffer.size()) Flush();
    if (s.size() > buffer.size()) {
      std::fwrite(s.data(), 1, s.size(), file);
      return *this;
    }
    std::memcpy(buffer.data() + used, s.data(), s.size());
    used += s.size();
    return *this;
  }
  Out& operator<<(long long v) {
    Room(24);
    used = static_cast<std::size_t>(std::to_chars(buffer.data() + used, buffer.data() + buffer.size(), v).ptr -
                                    buffer.data());
    return *this;
  }
  // A number of thousandths, written as a decimal.
  void Milli(long long m) {
    Room(32);
    char* p = buffer.data() + used;
    if (m < 0) {
      *p++ = '-';
      m = -m;
    }
    p = std::to_chars(p, p + 24, m / 1000).ptr;
    if (m % 1000 != 0) {
      *p++ = '.';
      const long long f = m % 1000;
      *p++ = static_cast<char>('0' + f / 100);
      *p++ = static_cast<char>('0' + f / 10 % 10);
      *p++ = static_cast<char>('0' + f % 10);
    }
    used = static_cast<std::size_t>(p - buffer.data());
  }
  void Raw(const void* data, std::size_t n) {
    if (used + n > buffer.size()) Flush();
    std::memcpy(buffer.data() + used, data, n);
    used += n;
  }

private:
  void Room(std::size_t n) {
    if (used + n > buffer.size()) Flush();
  }
  void Flush() {
    if (used != 0 && std::fwrite(buffer.data(), 1, used, file) != used) {
      std::perror("write");
      std::exit(1);
    }
    used = 0;
  }
  std::FILE* file;
  std::vector<char> buffer;
  std::size_t used = 0;
};

struct P {
  long long x, y, z;  // thousandths of an inch
};

// A plain mesh: points and polygons by index, with the edges to mark.
struct Mesh {
  std::vector<P> points;
  std::vector<std::vector<std::uint32_t>> polygons;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> softEdges;
};

// Height of a grid point: a gentle bumpy surface, so numbers have digits.
long long Height(long long i, long long j) { return (i * 37 + j * 91) % 1000; }

// `faces` triangles (or quads) in rows of about sqrt(faces) cells; every
// edge between two cells of the grid is soft and smooth.
Mesh Grid(long long faces, bool quads, long long spacing = 1250) {
  const long long perCell = quads ? 1 : 2;
  const long long cells = (faces + perCell - 1) / perCell;
  const long long columns = std::max<long long>(1, static_cast<long long>(std::sqrt(static_cast<double>(cells))));
  const long long rows = (cells + columns - 1) / columns;
  Mesh m;
  for (long long j = 0; j <= rows; ++j)
    for (long long i = 0; i <= columns; ++i) m.points.push_back({i * spacing, j * spacing, Height(i, j)});
  auto at = [&](long long i, long long j) { return static_cast<std::uint32_t>(j * (columns + 1) + i); };
  long long made = 0;
  for (long long j = 0; j < rows && made < faces; ++j) {
    for (long long i = 0; i < columns && made < faces; ++i) {
      const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (quads) {
        m.polygons.push_back({a, b, c, d});
        ++made;
      } else {
        m.polygons.push_back({a, b, c});
        ++made;
        if (made < faces) {
          m.polygons.push_back({a, c, d});
          ++made;
          m.softEdges.emplace_back(a, c);
        }
      }
      // Inner grid lines: the right side and the top side of this cell.
      if (i + 1 < columns) m.softEdges.emplace_back(b, c);
      if (j + 1 < rows) m.softEdges.emplace_back(c, d);
    }
  }
  return m;
}

// One apex over a ring of `faces` points; every spoke soft and smooth.
Mesh Cone(long long faces) {
  Mesh m;
  const double radius = 100.0;
  m.points.push_back({0, 0, 150000});
  for (long long k = 0; k < faces; ++k) {
    const double a = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(faces);
    m.points.push_back({std::llround(radius * 1000.0 * std::cos(a)), std::llround(radius * 1000.0 * std::sin(a)), 0});
  }
  for (long long k = 0; k < faces; ++k) {
    const std::uint32_t b = static_cast<std::uint32_t>(1 + k);
    const std::uint32_t c = static_cast<std::uint32_t>(1 + (k + 1) % faces);
    m.polygons.push_back({0, b, c});
    m.softEdges.emplace_back(0, b);
  }
  return m;
}

// A ring tube (radii 100 and 40) of about `faces` triangles: a grid of
// cells around the ring and around the tube, two triangles a cell, closed
// both ways. `shuffled` puts the faces in a random order.
Mesh Torus(long long faces, bool shuffled) {
  const long long cells = std::max<long long>(9, (faces + 1) / 2);
  // Three times as many cells around the ring as around the tube; an exact
  // divisor of the cells when one is near.
  long long around = std::max<long long>(3, std::llround(std::sqrt(static_cast<double>(cells) / 3.0)));
  for (long long d = around; d >= std::max<long long>(3, around * 3 / 4); --d) {
    if (cells % d == 0) {
      around = d;
      break;
    }
  }
  const long long ring = std::max<long long>(3, (cells + around - 1) / around);
  Mesh m;
  for (long long i = 0; i < ring; ++i) {
    const double u = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(ring);
    for (long long j = 0; j < around; ++j) {
      const double v = 2.0 * M_PI * static_cast<double>(j) / static_cast<double>(around);
      const double r = 100.0 + 40.0 * std::cos(v);
      m.points.push_back({std::llround(1000.0 * r * std::cos(u)), std::llround(1000.0 * r * std::sin(u)),
                          std::llround(1000.0 * 40.0 * std::sin(v))});
    }
  }
  auto at = [&](long long i, long long j) { return static_cast<std::uint32_t>((i % ring) * around + j % around); };
  for (long long i = 0; i < ring; ++i) {
    for (long long j = 0; j < around; ++j) {
      const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      m.polygons.push_back({a, b, c});
      m.polygons.push_back({a, c, d});
      m.softEdges.emplace_back(a, c);
      m.softEdges.emplace_back(b, c);
      m.softEdges.emplace_back(c, d);
    }
  }
  if (shuffled) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::size_t k = m.polygons.size(); k > 1; --k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      std::swap(m.polygons[k - 1], m.polygons[(state >> 33) % k]);
    }
  }
  return m;
}

void Point(Out& o, const P& p, long long dx = 0, long long dy = 0, long long dz = 0) {
  o << "[";
  o.Milli(p.x + dx);
  o << ",";
  o.Milli(p.y + dy);
  o << ",";
  o.Milli(p.z + dz);
  o << "]";
}

// Writes the body of an entity list (without braces) for `m`. `face` adds
// fields to the face with the given index; `edge` to edge entries.
template <class FaceExtra>
void MeshBody(Out& o, const Mesh& m, FaceExtra faceExtra, std::string_view softFields = "\"soft\":true,\"smooth\":true") {
  o << "\"vertices\":[";
  for (std::size_t k = 0; k < m.points.size(); ++k) {
    if (k != 0) o << (k % 8 == 0 ? ",\n" : ",");
    Point(o, m.points[k]);
  }
  o << "],\n\"faces\":[";
  for (std::size_t f = 0; f < m.polygons.size(); ++f) {
    o << (f == 0 ? "\n{\"outer\":[" : ",\n{\"outer\":[");
    const auto& poly = m.polygons[f];
    for (std::size_t k = 0; k < poly.size(); ++k) {
      if (k != 0) o << ",";
      o << static_cast<long long>(poly[k]);
    }
    o << "]";
    faceExtra(o, f);
    o << "}";
  }
  o << "]";
  if (!m.softEdges.empty() && !softFields.empty()) {
    o << ",\n\"edges\":[";
    for (std::size_t e = 0; e < m.softEdges.size(); ++e) {
      o << (e == 0 ? "\n{\"v\":[" : ",\n{\"v\":[") << static_cast<long long>(m.softEdges[e].first) << ","
        << static_cast<long long>(m.softEdges[e].second) << "],";
      o << softFields << "}";
    }
    o << "]";
  }
}

void NoExtra(Out&, std::size_t) {}

void Header(Out& o) { o << "{\"format\":\"tsym\",\"version\":1,\"units\":\"meters\",\n"; }

void WritePly(const char* path, const Mesh& m) {
  Out o(path);
  o << "ply\nformat binary_little_endian 1.0\nelement vertex " << static_cast<long long>(m.points.size())
    << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
    << static_cast<long long>(m.polygons.size()) << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const P& p : m.points) {
    const float v[3] = {static_cast<float>(p.x) / 1000.0f, static_cast<float>(p.y) / 1000.0f,
                        static_cast<float>(p.z) / 1000.0f};
    o.Raw(v, sizeof v);
  }
  for (const auto& poly : m.polygons) {
    const unsigned char n = static_cast<unsigned char>(poly.size());
    o.Raw(&n, 1);
    for (std::uint32_t i : poly) {
      const std::int32_t v = static_cast<std::int32_t>(i);
      o.Raw(&v, 4);
    }
  }
}

// Families -------------------------------------------------------------------

void Holes(Out& o, long long faces) {
  // Each face is a square of 10 with a hole of 8 in the middle, its own
  // eight points; the faces lie in a grid, edges hard.
  const long long columns = std::max<long long>(1, static_cast<long long>(std::sqrt(static_cast<double>(faces))));
  Mesh m;
  std::vector<std::uint32_t> holeStart;
  for (long long f = 0; f < faces; ++f) {
    const long long x = (f % columns) * 12000, y = (f / columns) * 12000, z = Height(f % columns, f / columns);
    const auto base = static_cast<std::uint32_t>(m.points.size());
    m.points.insert(m.points.end(), {{x, y, z}, {x + 10000, y, z}, {x + 10000, y + 10000, z}, {x, y + 10000, z}});
    m.points.insert(m.points.end(), {{x + 1000, y + 1000, z},
                                     {x + 1000, y + 9000, z},
                                     {x + 9000, y + 9000, z},
                                     {x + 9000, y + 1000, z}});
    m.polygons.push_back({base, base + 1, base + 2, base + 3});
  }
  Header(o);
  o << "\"entities\":{";
  MeshBody(o, m, [](Out& out, std::size_t f) {
    const long long b = static_cast<long long>(f) * 8 + 4;
    out << ",\"inner\":[[" << b << "," << b + 1 << "," << b + 2 << "," << b + 3 << "]]";
  });
  o << "}}\n";
}

void Windows(Out& o, long long faces) {
  // A square window adds four corners and six triangles to the wall; the
  // edges of each row and column of windows share a line.
  const long long windows = std::max<long long>(1, faces / 6);
  const long long columns = static_cast<long long>(std::ceil(std::sqrt(static_cast<double>(windows))));
  const long long side = (2 * columns + 1) * 1000;
  Mesh m;
  m.points.insert(m.points.end(), {{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}});
  for (long long w = 0; w < windows; ++w) {
    const long long x = 1000 + (w % columns) * 2000, y = 1000 + (w / columns) * 2000;
    m.points.insert(m.points.end(), {{x, y, 0}, {x, y + 1000, 0}, {x + 1000, y + 1000, 0}, {x + 1000, y, 0}});
  }
  m.polygons.push_back({0, 1, 2, 3});
  Header(o);
  o << "\"entities\":{";
  MeshBody(o, m, [windows](Out& out, std::size_t) {
    out << ",\"inner\":[";
    for (long long w = 0; w < windows; ++w) {
      const long long b = 4 + 4 * w;
      out << (w == 0 ? "[" : ",[") << b << "," << b + 1 << "," << b + 2 << "," << b + 3 << "]";
    }
    out << "]";
  });
  o << "}}\n";
}

// One face with `holes` holes that touch or coincide; see the family list.
void TouchingHoles(Out& o, const std::string& family, long long holes) {
  Mesh m;
  std::vector<std::vector<std::uint32_t>> inner;
  auto add = [&m](long long x, long long y) {
    m.points.push_back({x, y, 0});
    return static_cast<std::uint32_t>(m.points.size() - 1);
  };
  if (family == "sameholes" || family == "copyholes") {
    m.polygons.push_back({add(0, 0), add(10000, 0), add(10000, 10000), add(0, 10000)});
    for (long long h = 0; h < holes; ++h) {
      if (h == 0 || family == "copyholes") {
        inner.push_back({add(2000, 2000), add(2000, 8000), add(8000, 8000), add(8000, 2000)});
      } else {
        inner.push_back(inner.front());
      }
    }
  } else if (family == "touchholes") {
    // A board of side cells; hole (i, j) on the cells with i + j even,
    // one cell of margin around the board.
    const long long side = static_cast<long long>(std::ceil(std::sqrt(2.0 * static_cast<double>(holes))));
    const long long extent = (side + 2) * 1000;
    m.polygons.push_back({add(0, 0), add(extent, 0), add(extent, extent), add(0, extent)});
    const auto at = [side](long long i, long long j) { return static_cast<std::uint32_t>(4 + j * (side + 1) + i); };
    for (long long j = 0; j <= side; ++j)
      for (long long i = 0; i <= side; ++i) add((i + 1) * 1000, (j + 1) * 1000);
    for (long long k = 0, made = 0; k < side * side && made < holes; ++k) {
      const long long i = k % side, j = k / side;
      if ((i + j) % 2 != 0) continue;
      inner.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
      ++made;
    }
  } else if (family == "crossholes") {
    m.polygons.push_back({add(0, 0), add(10000, 0), add(10000, 10000), add(0, 10000)});
    for (long long h = 0; h < holes; ++h) {
      const long long x = 1000 + h * 4000 / holes, y = 1000 + h * 3000 / holes;
      inner.push_back({add(x, y), add(x, y + 5000), add(x + 5000, y + 5000), add(x + 5000, y)});
    }
  } else {
    // Bottom of the outer loop: 0, 1, ..., 2 * holes + 1 (thousands); hole
    // k has the bottom edge from 2k + 1 to 2k + 2.
    std::vector<std::uint32_t> outer;
    for (long long x = 0; x <= 2 * holes + 1; ++x) outer.push_back(add(x * 1000, 0));
    outer.push_back(add((2 * holes + 1) * 1000, 5000));
    outer.push_back(add(0, 5000));
    m.polygons.push_back(outer);
    for (long long k = 0; k < holes; ++k) {
      const std::uint32_t a = static_cast<std::uint32_t>(2 * k + 1), b = a + 1;
      inner.push_back({a, add((2 * k + 1) * 1000, 2000), add((2 * k + 2) * 1000, 2000), b});
    }
  }
  Header(o);
  o << "\"entities\":{";
  MeshBody(o, m, [&inner](Out& out, std::size_t) {
    out << ",\"inner\":[";
    for (std::size_t h = 0; h < inner.size(); ++h) {
      out << (h == 0 ? "[" : ",[");
      for (std::size_t k = 0; k < inner[h].size(); ++k) {
        if (k != 0) out << ",";
        out << static_cast<long long>(inner[h][k]);
      }
      out << "]";
    }
    out << "]";
  });
  o << "}}\n";
}

void Instances(Out& o, long long faces) {
  constexpr int kDefinitions = 10;
  constexpr long long kPerDefinition = 100;
  Header(o);
  o << "\"materials\":[{\"name\":\"Paint\",\"color\":[200,120,40]}],\n\"definitions\":[";
  for (int d = 0; d < kDefinitions; ++d) {
    Mesh m = Grid(kPerDefinition, false, 1000 + 100 * d);
    o << (d == 0 ? "\n" : ",\n") << "{\"name\":\"Part" << static_cast<long long>(d) << "\",\"entities\":{";
    MeshBody(o, m, NoExtra);
    o << "}}";
  }
  o << "],\n\"entities\":{\"instances\":[";
  const long long count = std::max<long long>(1, faces / kPerDefinition);
  const long long columns = std::max<long long>(1, static_cast<long long>(std::sqrt(static_cast<double>(count))));
  for (long long k = 0; k < count; ++k) {
    o << (k == 0 ? "\n" : ",\n") << "{\"definition\":\"Part" << k % kDefinitions << "\"";
    if (k % 3 == 0) o << ",\"material\":\"Paint\"";
    o << ",\"transform\":[1,0,0,0,0,1,0,0,0,0,1,0,";
    o.Milli((k % columns) * 20000);
    o << ",";
    o.Milli((k / columns) * 20000);
    o << ",0,1]}";
  }
  o << "]}}\n";
}

void Nesting(Out& o, long long faces) {
  constexpr int kDepth = 40;
  constexpr long long kPerLevel = 10;
  const Mesh m = Grid(kPerLevel, false);
  const long long chains = std::max<long long>(1, faces / (kDepth * kPerLevel));
  Header(o);
  o << "\"entities\":{\"groups\":[";
  for (long long c = 0; c < chains; ++c) {
    o << (c == 0 ? "\n" : ",\n");
    for (int level = 0; level < kDepth; ++level) {
      o << "{\"name\":\"L" << static_cast<long long>(level) << "\",\"transform\":[1,0,0,0,0,1,0,0,0,0,1,0,";
      o.Milli(level == 0 ? (c % 100) * 50000 : 250);
      o << ",";
      o.Milli(level == 0 ? (c / 100) * 50000 : 125);
      o << ",";
      o.Milli(level == 0 ? 0 : 1000);
      o << ",1],\"entities\":{";
      MeshBody(o, m, NoExtra);
      if (level + 1 < kDepth) o << ",\"groups\":[";
    }
    for (int level = 0; level < kDepth; ++level) o << (level == 0 ? "}}" : "]}}");
  }
  o << "]}}\n";
}

void WriteTexture(const std::string& path, int variant) {
  unsigned char pixels[8 * 8 * 3];
  for (int k = 0; k < 64; ++k) {
    pixels[3 * k] = static_cast<unsigned char>(40 * variant + 3 * k);
    pixels[3 * k + 1] = static_cast<unsigned char>(255 - 4 * k);
    pixels[3 * k + 2] = static_cast<unsigned char>(((k / 8 + k % 8) % 2) * 200);
  }
  auto sink = [](void* context, void* data, int size) {
    std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(context));
  };
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  stbi_write_png_to_func(sink, f, 8, 8, 3, pixels, 8 * 3);
  std::fclose(f);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void Textured(Out& o, long long faces, const std::string& modelPath) {
  constexpr int kImages = 4;
  constexpr long long kFacesPerMaterial = 100;
  for (int k = 0; k < kImages; ++k)
    WriteTexture(FolderOf(modelPath) + "/bench_tex" + std::to_string(k) + ".png", k);
  const long long materials = std::max<long long>(1, faces / kFacesPerMaterial);
  Header(o);
  o << "\"materials\":[";
  for (long long k = 0; k < materials; ++k) {
    o << (k == 0 ? "\n" : ",\n") << "{\"name\":\"Tex" << k << "\",\"color\":[" << 50 + k % 200 << ",90,"
      << 200 - k % 150 << "],\"texture\":{\"file\":\"bench_tex" << k % kImages << ".png\",\"width\":"
      << 4 + k % 7 << ",\"height\":" << 3 + k % 5 << "}}";
  }
  o << "],\n\"entities\":{";
  const Mesh m = Grid(faces, false);
  MeshBody(o, m, [&](Out& out, std::size_t f) {
    out << ",\"front\":\"Tex" << static_cast<long long>(f) / kFacesPerMaterial % materials << "\"";
  });
  o << "}}\n";
}

void Edges0(Out& o, long long faces) {
  constexpr long long kColours = 64;
  Header(o);
  o << "\"renderingOptions\":{\"EdgeColorMode\":0},\n\"materials\":[";
  for (long long k = 0; k < 8; ++k)
    o << (k == 0 ? "" : ",") << "{\"name\":\"M" << k << "\",\"color\":[" << 30 * k << ",100,200]}";
  o << "],\n\"entities\":{";
  Mesh m = Grid(faces, false);
  // Every edge of the grid gets an entry with its own colour.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> all;
  for (const auto& poly : m.polygons)
    for (std::size_t k = 0; k < poly.size(); ++k) {
      std::uint32_t a = poly[k], b = poly[(k + 1) % poly.size()];
      all.emplace_back(std::min(a, b), std::max(a, b));
    }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  m.softEdges.clear();
  MeshBody(o, m, [](Out& out, std::size_t f) { out << ",\"front\":\"M" << static_cast<long long>(f / 16 % 8) << "\""; });
  o << ",\n\"edges\":[";
  for (std::size_t e = 0; e < all.size(); ++e) {
    const long long c = static_cast<long long>(e * 7 % kColours);
    o << (e == 0 ? "\n" : ",\n") << "{\"v\":[" << static_cast<long long>(all[e].first) << ","
      << static_cast<long long>(all[e].second) << "],\"color\":[" << 4 * c << "," << 255 - 3 * c << ","
      << (c * 37) % 256 << "]}";
  }
  o << "]}}\n";
}

int Usage() {
  std::fprintf(stderr,
               "usage: tsygen FAMILY FACES OUT.tsym [OUT.ply]\n"
               "families: flat quads holes windows cone torus shuffled instances nesting textured edges0\n"
               "(PLY: flat quads cone torus shuffled)\n"
               "one face with FACES touching holes: sameholes copyholes touchholes edgeholes crossholes\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return Usage();
  const std::string family = argv[1];
  const long long faces = std::atoll(argv[2]);
  if (faces < 1 || faces > 50'000'000) return Usage();
  const std::string modelPath = argv[3];
  const char* plyPath = argc == 5 ? argv[4] : nullptr;

  if (family == "flat" || family == "quads" || family == "cone" || family == "torus" || family == "shuffled") {
    const Mesh m = family == "cone"                               ? Cone(faces)
                   : family == "torus" || family == "shuffled" ? Torus(faces, family == "shuffled")
                                                                 : Grid(faces, family == "quads");
    {
      Out o(modelPath.c_str());
      Header(o);
      o << "\"entities\":{";
      MeshBody(o, m, NoExtra);
      o << "}}\n";
    }
    if (plyPath != nullptr) WritePly(plyPath, m);
    return 0;
  }
  if (plyPath != nullptr) {
    std::fprintf(stderr, "tsygen: no PLY for family %s\n", family.c_str());
    return 2;
  }
  Out o(modelPath.c_str());
  if (family == "holes") Holes(o, faces);
  else if (family == "windows") Windows(o, faces);
  else if (family == "instances") Instances(o, faces);
  else if (family == "nesting") Nesting(o, faces);
  else if (family == "textured") Textured(o, faces, modelPath);
  else if (family == "edges0") Edges0(o, faces);
  else if (family == "sameholes" || family == "copyholes" || family == "touchholes" || family == "edgeholes" ||
           family == "crossholes")
    TouchingHoles(o, family, faces);
  else return Usage();
  return 0;
}
