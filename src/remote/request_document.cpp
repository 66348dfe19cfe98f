/*
 * Composes the XML request a calculation server reads, narrows it to some of the grid's rows and
 * puts it on disk. compose_request() prints the settings and then the scene's objects into a
 * memory stream through write_document(), and gives the text out only when both the objects and
 * the stream succeeded. request_for_rows() works on that finished text, adding one line at a fixed
 * marker, so a whole-grid request can be composed once and used for several bands.
 * write_request_text() replaces the file in one step, and write_request() joins composing and
 * writing for a request without a rows line.
 */
#include "remote/request_document.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/signal.h"
#include "model/box.h"
#include "model/materials.h"
#include "model/scene.h"
#include "platform/atomic_file.h"

namespace korvane {

namespace {

// The description goes into a CDATA section; a "]]>" inside it would end the section early, so
// it is split across two sections, which a reader joins back into the same text.
std::string cdata_text(const std::string& text) {
  // For "a]]>b" the first section ends up holding "a]]" and the second ">b". The search goes on in
  // the source text behind the three characters found, so the inserted markers are not scanned
  // again.
  std::string out;
  size_t start = 0;
  for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", start)) {
    out.append(text, start, at - start);
    out += "]]]]><![CDATA[>";
    start = at + 3;
  }
  out.append(text, start, std::string::npos);
  return out;
}

// The two elements carry different things: the local method gets the orientation as it is set, the
// other methods the axis that dipole_axis() derives from it. Transmitter and receiver both go
// through here, so they take the same form within a document.
void write_axis(FILE* f, const char* indent, Method method, const Vector3d& orientation) {
  if (method == Method::kLocal) {
    std::fprintf(f, "%s<orientation> %.8f %.8f %.8f </orientation>\n", indent, orientation.x,
                 orientation.y, orientation.z);
  } else {
    Vector3d d = dipole_axis(orientation);
    std::fprintf(f, "%s<direction> %.8f %.8f %.8f </direction>\n", indent, d.x, d.y, d.z);
  }
}

// Returns false when an object fails to write itself. The results of the print calls are not
// looked at here; compose_request() checks the stream when it closes it.
bool write_document(FILE* f, const CalcSettings& s, const Scene& scene,
                    const std::string& description) {
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", f);
  std::fputs("<config>\n", f);
  std::fputs("\t<version> 3.0 </version>\n", f);
  // The id is printed as the settings hold it, so prepare_remote_settings() has to run before
  // composing.
  std::fprintf(f, "\t<request_id> %u </request_id>\n", s.request_id);
  std::fprintf(f, "\t<description> <![CDATA[%s]]> </description>\n",
               cdata_text(description).c_str());

  std::fputs("\t<transmitter>\n", f);
  std::fprintf(f, "\t\t<wavelength> %.8f </wavelength>\n", s.wavelength);
  // The carrier the material constants are taken at: the server evaluates its catalogue there.
  std::fprintf(f, "\t\t<frequency> %.2f </frequency>\n", material_frequency_ghz(s.wavelength));
  std::fprintf(f, "\t\t<position> %.8f %.8f %.8f </position>\n", s.tx_position.x, s.tx_position.y,
               s.tx_position.z);
  write_axis(f, "\t\t", s.method, s.tx_orientation);
  std::fprintf(f, "\t\t<isotropic> %i </isotropic>\n", static_cast<int>(s.tx_isotropic));
  std::fprintf(f, "\t\t<power> %.8f </power>\n", s.power);
  std::fputs("\t</transmitter>\n", f);

  std::fputs("\t<receivers>\n", f);
  std::fputs("\t\t<area>\n", f);
  std::fprintf(f, "\t\t\t<dimension> %.8f %.8f </dimension>\n", s.rx_dimension[0],
               s.rx_dimension[1]);
  std::fprintf(f, "\t\t\t<rotation> %.8f %.8f %.8f </rotation>\n", s.rx_rotation.x, s.rx_rotation.y,
               s.rx_rotation.z);
  std::fprintf(f, "\t\t\t<translation> %.8f %.8f %.8f </translation>\n", s.rx_translation.x,
               s.rx_translation.y, s.rx_translation.z);
  std::fprintf(f, "\t\t\t<ppm> %.8f </ppm>\n", s.ppm);
  std::fputs("\t\t</area>\n", f);
  std::fprintf(f, "\t\t<position> %.8f %.8f %.8f </position>\n", s.rx_position.x, s.rx_position.y,
               s.rx_position.z);
  write_axis(f, "\t\t", s.method, s.rx_orientation);
  std::fprintf(f, "\t\t<isotropic> %i </isotropic>\n", static_cast<int>(s.rx_isotropic));
  std::fputs("\t</receivers>\n", f);

  std::fprintf(f, "\t<method> %i </method>\n", static_cast<int>(s.method));
  // Only the block of the chosen method is written. The ray formula in the text below works out
  // for depth 6 as 12 + 10 x (4^6 - 1) = 12 + 40950 = 40962.
  if (s.method == Method::kRtx) {
    std::fputs("\t<subdivision>\n", f);
    std::fputs(
        "\t\t<!--depth of icosahedron subdivision, 6 gives 40962 rays, 12+10*(4^n-1) in "
        "general-->\n",
        f);
    std::fprintf(f, "\t\t<depth> %u </depth>\n", static_cast<unsigned>(s.icosahedron_depth));
    std::fputs("\t\t<!--number of rays per step, not limited to icosahedron sizes-->\n", f);
    std::fprintf(f, "\t\t<rays_per_step> %u </rays_per_step>\n",
                 static_cast<unsigned>(s.icosahedron_step));
    std::fputs("\t</subdivision>\n", f);
  } else if (s.method == Method::kRandom) {
    std::fputs("\t<random>\n", f);
    std::fputs("\t\t<!--number of random steps-->\n", f);
    std::fprintf(f, "\t\t<steps> %u </steps>\n", static_cast<unsigned>(s.random_steps));
    std::fputs("\t\t<!--number of rays per step given as icosahedron subdivision depth-->\n", f);
    std::fprintf(f, "\t\t<rays_per_step> %u </rays_per_step>\n",
                 static_cast<unsigned>(s.random_step_depth));
    std::fputs("\t</random>\n", f);
  } else if (s.method == Method::kLocal) {
    std::fputs("\t<images>\n", f);
    std::fprintf(f, "\t\t<resolution> %i </resolution>\n", s.resolution);
    std::fprintf(f, "\t\t<pixels> %i </pixels>\n", s.pixels);
    std::fprintf(f, "\t\t<all_sides> %i </all_sides>\n", static_cast<int>(s.all_sides));
    std::fputs("\t</images>\n", f);
  }

  std::fputs("\t<raytracing>\n", f);
  std::fprintf(f, "\t\t<depth> %i </depth>\n", s.depth);
  std::fprintf(f, "\t\t<accumulate> %i </accumulate>\n", static_cast<int>(s.accumulate));
  // A kLocal request carries just the depth and accumulate values in this block, plus the wall
  // model when that is layered.
  if (s.method == Method::kRtx || s.method == Method::kRandom) {
    std::fprintf(f, "\t\t<rx_radius> %.8f </rx_radius>\n", s.rx_radius);
    std::fputs("\t\t<diffraction>\n", f);
    std::fprintf(f, "\t\t\t<edge_radius> %.8f </edge_radius>\n", s.edge_radius);
    std::fputs("\t\t</diffraction>\n", f);
    std::fputs("\t\t<bloom>\n", f);
    std::fprintf(f, "\t\t\t<k> %u </k>\n", s.bloom_k);
    std::fprintf(f, "\t\t\t<m> %u </m>\n", s.bloom_m);
    std::fputs("\t\t</bloom>\n", f);
    std::fputs("\t\t<power_limit>\n", f);
    std::fprintf(f, "\t\t\t<max_amp> %e </max_amp>\n", static_cast<double>(s.max_amp));
    std::fprintf(f, "\t\t\t<max_d_to_a> %e </max_d_to_a>\n", static_cast<double>(s.max_d_to_a));
    std::fputs("\t\t</power_limit>\n", f);
    std::fprintf(f, "\t\t<cir_entries> %i </cir_entries>\n", s.cir_entries);
  }
  // Layered walls only when chosen, so that other requests read as they always did.
  if (s.wall_model == kWallsLayered) std::fputs("\t\t<walls> layered </walls>\n", f);
  std::fputs("\t</raytracing>\n", f);

  std::fputs("\t<architecture>\n", f);
  std::fputs("\t\t<scene>\n", f);
  bool ok = true;
  for (const auto& object : scene.objects) {
    // Other floors' floor-plan pictures take no part in a calculation; leaving them out keeps the
    // document what a server that knows one floor plan per project reads.
    if (object->kind == ObjectKind::kFloorplan && object->floor != 0) continue;
    // write_xml() stands on the left of &&, so the remaining objects are still written after one
    // has failed, while ok keeps the failure.
    ok = object->write_xml(f, 3) && ok;
  }
  std::fputs("\t\t</scene>\n", f);
  std::fputs("\t</architecture>\n", f);
  std::fputs("</config>\n", f);
  return ok;
}

}  // namespace

bool compose_request(const CalcSettings& settings, const Scene& scene,
                     const std::string& description, std::string* document) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = ::open_memstream(&buffer, &size);
  if (!f) return false;
  const bool objects_ok = write_document(f, settings, scene, description);
  // fclose() flushes the stream and settles buffer and size, so neither may be used before it. A
  // nonzero result means the text may be incomplete, and it is then dropped.
  const bool memory_ok = std::fclose(f) == 0;
  // open_memstream() allocates the buffer and leaves freeing it to the caller; this pointer does
  // so on the failure path below too, where *document stays untouched.
  std::unique_ptr<char, decltype(&std::free)> text(buffer, &std::free);
  if (!objects_ok || !memory_ok) return false;
  document->assign(text.get(), size);
  return true;
}

std::string request_for_rows(const std::string& document, GridRows rows) {
  if (rows.whole()) return document;
  // Right after the receiver area, which every request document carries once, before the
  // architecture.
  static constexpr std::string_view kAfter = "\t\t</area>\n";
  // The marker has to match, tabs and newline included, the line write_document() prints at the
  // end of the receiver area. If the two drift apart, the whole-grid request comes back unchanged.
  const size_t at = document.find(kAfter);
  if (at == std::string::npos) return document;
  char line[80];
  // A first row of 50 and a count of 50 print as "50 50", and a step of 2 adds a third number: "50
  // 50 2". Three numbers of at most 11 characters and the 20 characters around them make 53, so
  // the line fits its 80 bytes.
  const int n = rows.step == 1 ? std::snprintf(line, sizeof line, "\t\t<rows> %d %d </rows>\n",
                                               rows.first, rows.count)
                               : std::snprintf(line, sizeof line, "\t\t<rows> %d %d %d </rows>\n",
                                               rows.first, rows.count, rows.step);
  std::string out;
  out.reserve(document.size() + static_cast<size_t>(n));
  out.append(document, 0, at + kAfter.size());
  out.append(line, static_cast<size_t>(n));
  out.append(document, at + kAfter.size(), std::string::npos);
  return out;
}

bool write_request_text(const std::string& path, const std::string& document,
                        const NetConsole& console) {
  if (!atomic_write_file(path, document)) {
    // errno is saved at once, because printing the first line may overwrite it before
    // disk_full_line() needs it.
    const int why = errno;
    console.err("Error! File cannot be opened: (%s)\n", path.c_str());
    console.err("%s", disk_full_line(path, why).c_str());
    return false;
  }
  return true;
}

bool write_request(const std::string& path, const CalcSettings& settings, const Scene& scene,
                   const std::string& description, const NetConsole& console) {
  // The document is composed in memory and then replaces the file in one step, so the digest
  // the client sends always belongs to a whole document.
  std::string document;
  // A failed composition returns before the file is touched, so an earlier request at this path
  // stays there, and nothing is printed.
  if (!compose_request(settings, scene, description, &document)) return false;
  return write_request_text(path, document, console);
}

}  // namespace korvane
