#!/usr/bin/env bash
# Plants one small fault at a time in scratch copies of the tree, rebuilds and
# runs the whole test suite, and reports for each fault whether a test failed
# (caught) or not (MISSED). The working tree itself is never changed.
#
# Usage: bash tests/plant_faults.sh [--portable] [name-filter]
#   --portable   build the plain twins of the SSE2 helpers and the integer
#                extended precision (PARLAX3D_PORTABLE)
#   name-filter  plant only the faults whose name contains this text
#   JOBS=n       scratch trees worked on at once (default: cores / 4, at
#                least 1); each builds and tests with cores / n threads
#
# Each scratch tree is copied and built once; then, fault by fault, the fault
# is planted, the tree rebuilt incrementally, the suite run and the file put
# back. The trees take the next unplanted fault as they become free.
#
# A fault names a text, not a file: before anything is built, each fault's
# text must be in exactly one place within src/, and that file is the one it is
# planted in, so that moving code between files costs the table nothing. A
# fault whose text has gone stale, or is found more than once, stops the
# script with its name.
# Run by hand, not in CI. Exit status 0 when every fault was planted and
# caught, 2 when a fault's text is stale.
set -euo pipefail

# The whole script is one function, read before it runs, so that editing the
# file during a run does not change the run.
main() {

  repo="$(cd "$(dirname "$0")/.." && pwd)"
  configure_options=(-DCMAKE_BUILD_TYPE=Release)
  filter=""
  for argument in "$@"; do
    case "$argument" in
      --portable) configure_options+=(-DPARLAX3D_PORTABLE=ON) ;;
      *) filter="$argument" ;;
    esac
  done
  cores="$(nproc)"
  jobs="${JOBS:-$((cores / 4))}"
  jobs=$((jobs > 0 ? jobs : 1))
  threads=$((cores / jobs > 0 ? cores / jobs : 1))

  names=()
  files=()
  olds=()
  news=()

  # fault NAME OLD NEW: the fault replaces the one occurrence of OLD within
  # src/ by NEW.
  fault() {
    if [[ -n "$filter" && "$1" != *"$filter"* ]]; then
      return
    fi
    names+=("$1")
    olds+=("$2")
    news+=("$3")
  }

  # ---- The faults ------------------------------------------------------------------

  fault "shrink factor maxdelta / 50" \
    'x / (Extended(maxdelta) / 100.0 + 1.0)' \
    'x / (Extended(maxdelta) / 50.0 + 1.0)'
  fault "shift of -nocompress one more" \
    'x + Extended(maxdelta) / 2.0;' \
    'x + Extended(maxdelta) / 2.0 + 1.0;'
  fault "separation constant 99 for 100" \
    '(Extended(scale.maxdelta) / 100.0)).truncate(&whole)' \
    '(Extended(scale.maxdelta) / 99.0)).truncate(&whole)'
  fault "mindist ratio in float" \
    'const Extended ratio = Extended(scale.mindelta) / scale.maxdelta;' \
    'const Extended ratio = Extended(scale.mindelta / scale.maxdelta);'
  fault "brightness share kept extended" \
    'float brightness_share(int i, int brightest) { return (Extended(brightness(pcx_palette, i)) / brightest).to_float(); }' \
    'Extended brightness_share(int i, int brightest) { return Extended(brightness(pcx_palette, i)) / brightest; }'
  fault "colour of a run drawn from the next number" \
    'const uint32_t drawn_state = next_random_state(random_state);' \
    'const uint32_t drawn_state = next_random_state(next_random_state(random_state));'
  fault "strip colours level and highest swapped" \
    'const int16_t thirds[3] = {0, level, highest};' \
    'const int16_t thirds[3] = {0, highest, level};'
  fault "uniform draw misses the highest colour" \
    '(r * (int32_t{highest} + 1)) / RANDOM_RANGE' \
    '(r * int32_t{highest}) / RANDOM_RANGE'
  fault "run bound one shorter" \
    'std::max(S / 30, 2) + 1' \
    'std::max(S / 30, 2)'
  fault "level colour span 2^bits - 2" \
    'int32_t{highest_colour()} - 2;' \
    'int32_t{highest_colour()} - 1;'
  fault "rainbow hump rounded, not truncated" \
    '3.0 / 2.0 / w * 255.0)' \
    '3.0 / 2.0 / w * 255.0 + 0.5)'
  fault "tint factor 1.7 as the exact 17 / 10" \
    'Extended(ramp - 128) * 1.7;' \
    'Extended(ramp - 128) * 17 / 10;'
  fault "test plane kept extended, not float" \
    'const float stored = rise.to_float();' \
    'const Extended stored = rise;'
  fault "integer extended precision ties to odd" \
    'round_up = half && (beyond_half || (significand & 1) != 0);' \
    'round_up = half && (beyond_half || (significand & 1) == 0);'
  fault "integer division forgets its remainder" \
    'quotient.low |= remainder != 0 || carry ? 1 : 0;' \
    'quotient.low |= remainder != 0 ? 1 : 0;'
  fault "hardware truncation takes 2^63" \
    'value_ > -two_to_63 && value_ < two_to_63' \
    'value_ > -two_to_63 && value_ <= two_to_63'
  fault "reduce shifts one place less" \
    'significant_bits(static_cast<int16_t>(pcxCol - 1)) - bits)' \
    'significant_bits(static_cast<int16_t>(pcxCol - 1)) - bits - 1)'
  fault "target name keeps seven characters" \
    'constexpr size_t kept_characters = 6;' \
    'constexpr size_t kept_characters = 7;'
  fault "same-name guard tries one other name" \
    'constexpr int attempts = 2;' \
    'constexpr int attempts = 1;'
  fault "run of 64 in one count byte" \
    'if (n - 1 >= PCX_MAX_RUN) [[unlikely]] {' \
    'if (n - 1 > PCX_MAX_RUN) [[unlikely]] {'
  fault "long runs split at 64" \
    'while (n > PCX_MAX_RUN) {' \
    'while (n > PCX_MAX_RUN + 1) {'
  fault "count byte keeps five bits" \
    'got = static_cast<uint16_t>(c & PCX_RUN_COUNT_MASK);' \
    'got = static_cast<uint16_t>(c & 0x1F);'
  fault "pending rest one short" \
    'pending_count = static_cast<int16_t>(got - limit);' \
    'pending_count = static_cast<int16_t>(got - limit - 1);'
  fault "planes unpacked in reverse order" \
    $'    for (int p = planes - 1; p >= 0; --p) {\n      value = value * 2' \
    $'    for (int p = 0; p < planes; ++p) {\n      value = value * 2'
  fault "sixteen-pixel pack moves the cursors one byte" \
    $'pack_byte_blocks(planes, pixels, 1, cursors);\n  for (int p = 0; p < planes; ++p) {\n    cursors[p] += 2;' \
    $'pack_byte_blocks(planes, pixels, 1, cursors);\n  for (int p = 0; p < planes; ++p) {\n    cursors[p] += 1;'
  fault "header vres one short" \
    'header->vres = static_cast<uint16_t>(pcx_rows(header));' \
    'header->vres = static_cast<uint16_t>(pcx_rows(header) - 1);'
  fault "header bytes_per_line written one more" \
    'put_word(bytes + 66, header->bytes_per_line);' \
    'put_word(bytes + 66, header->bytes_per_line + 1);'
  fault "reduced plane line without the last byte" \
    'header->bytes_per_line = static_cast<int16_t>(pcx_packed_bytes(pcx_width(header)));' \
    'header->bytes_per_line = static_cast<int16_t>(pcx_width(header) / 8 + 1);'
  fault "reduced colormap sampled every 16th" \
    'const int32_t entry = (i * (pcxCol - 1)) / (colours - 1);' \
    'const int32_t entry = (i * pcxCol) / colours;'
  fault "palette mark 0x0D" \
    'emit_byte(PCX_PALETTE_MARK, out)' \
    'emit_byte(PCX_PALETTE_MARK + 1, out)'
  fault "header read releases the old tables" \
    $'  pcx_getc(nullptr, nullptr, nullptr, 0);\n  const int32_t rows' \
    $'  pcx_getc(nullptr, nullptr, nullptr, 0);\n  pcx_release(pic);\n  const int32_t rows'
  fault "failed write closes the run" \
    'run_value = static_cast<int16_t>(value);' \
    'run_value = -1;'
  fault "whole read refuses three planes" \
    'if (header->nplanes > PCX_PLANE_SLOTS) {' \
    'if (header->nplanes > 2) {'
  fault "init hook result 0 refuses" \
    'if (ready >= PCX_INIT_REFUSAL_FIRST && ready <= PCX_INIT_REFUSAL_LAST) {' \
    'if (ready != 1) {'
  fault "plain change mask looks two bytes back" \
    'mask |= uint64_t{p[k] != p[k - 1]} << k;' \
    'mask |= uint64_t{p[k] != p[k - 2]} << k;'
  fault "plain pack puts the pixels in reverse order" \
    'bit << (7 - i % 8)' \
    'bit << (i % 8)'
  fault "byte rows copy overlapping blocks" \
    '  if (s >= block) {' \
    '  if (s >= 8) {'
  fault "depth piece maps a run one column late" \
    'depth_source[column] < x) {' \
    'depth_source[column] <= x) {'
  fault "strip bytes keep the high bits" \
    '_mm_and_si128(second, low_byte)));' \
    'second));'
  fault "block decoder takes data bytes past the line" \
    'const int literals = std::min({before_count, end - at, n - filled});' \
    'const int literals = std::min({before_count, end - at});'
  fault "block decoder keeps one byte too many pending" \
    'pending_count = static_cast<int16_t>(count - take);' \
    'pending_count = static_cast<int16_t>(count - take + 1);'
  fault "block refill drops the unread byte" \
    'memmove(source_block, source_block + at, static_cast<size_t>(rest));' \
    'memmove(source_block, source_block + at + 1, static_cast<size_t>(rest));'
  fault "byte path for sources after column 0" \
    'return pcx_is_bytewise(header) && header->xmin == 0;' \
    'return pcx_is_bytewise(header);'
  fault "byte rows for any row filter" \
    '(filter == three_dim && depth_piece_count >= 0 && !pattern_loaded());' \
    '(depth_piece_count >= 0 && !pattern_loaded());'
  fault "24-bit rows average two planes" \
    '(red[i] + green[i] + blue[i]) / 3' \
    '(red[i] + green[i] + green[i]) / 3'
  fault "vector run fill of 48 bytes" \
    'constexpr int FILL_BYTES = 64;' \
    'constexpr int FILL_BYTES = 48;'
  fault "byte-row pack takes the wrong bit" \
    '_mm_sll_epi16(reversed, _mm_cvtsi32_si128(7 - p))));' \
    '_mm_sll_epi16(reversed, _mm_cvtsi32_si128(6 - p))));'
  fault "byte-row pack keeps the pixel order" \
    '_mm_shufflehi_epi16(_mm_shufflelo_epi16(swapped, 0x1B), 0x1B);' \
    '_mm_shufflehi_epi16(_mm_shufflelo_epi16(swapped, 0xE4), 0xE4);'
  fault "byte-row pack of three planes as four" \
    'case 3: pack_blocks<3>(pixels, blocks, lines); return;' \
    'case 3: pack_blocks<4>(pixels, blocks, lines); return;'
  fault "byte-row pack stores each group over the last" \
    'memcpy(line[p] + 2 * b, &tops, sizeof tops);' \
    'memcpy(line[p] + b, &tops, sizeof tops);'
  fault "plain byte-row pack reverses the pixels" \
    'constexpr uint64_t gather = 0x8040201008040201U;' \
    'constexpr uint64_t gather = 0x0102040810204080U;'
  fault "plain run end one byte late" \
    'return std::min(at + first_set_byte(differs), end);' \
    'return std::min(at + first_set_byte(differs) + 1, end);'
  fault "vector run end skips a byte" \
    '  for (int at = x + 1; at < end; at += 16) {' \
    '  for (int at = x + 2; at < end; at += 16) {'
  fault "single 0xC0 written without a count" \
    'static_cast<unsigned>(v < PCX_RUN_FLAG);' \
    'static_cast<unsigned>(v <= PCX_RUN_FLAG);'
  fault "open run carried one short" \
    'int start = -static_cast<int>(carried);' \
    'int start = 1 - static_cast<int>(carried);'
  fault "sse2 run encoder carries one more" \
    'return encode_run_by_run<pcx_kernels::sse2::change_mask>(line, n, carried, out);' \
    'return encode_run_by_run<pcx_kernels::sse2::change_mask>(line, n, carried + 1, out);'
  fault "ssse3 run encoder carries the low byte" \
    'return encode_grouped<list_run_ends_sse2>(line, n, carried, out);' \
    'return encode_grouped<list_run_ends_sse2>(line, n, carried & 0xFF, out);'
  fault "avx2 run encoder carries the low byte" \
    'return encode_grouped<list_run_ends_avx2>(line, n, carried, out);' \
    'return encode_grouped<list_run_ends_avx2>(line, n, carried & 0xFF, out);'
  fault "avx2 change mask compares two bytes back" \
    'reinterpret_cast<const __m256i *>(p + k - 1));' \
    'reinterpret_cast<const __m256i *>(p + k - 2));'
  fault "grouped runs of 64 in one count byte" \
    '_mm_set1_epi16(PCX_MAX_RUN - 1));' \
    '_mm_set1_epi16(PCX_MAX_RUN));'
  fault "grouped single 0xC0 without a count" \
    '_mm_set1_epi8(static_cast<char>(PCX_RUN_FLAG - 1))' \
    '_mm_set1_epi8(static_cast<char>(PCX_RUN_FLAG))'
  fault "grouped runs left over lose their start" \
    'static_cast<size_t>(left + 1) * sizeof run_ends[0]' \
    'static_cast<size_t>(left) * sizeof run_ends[0]'
  fault "grouped squeeze keeps one byte less" \
    'return out + 2 * GROUP_RUNS - std::popcount(dropped);' \
    'return out + 2 * GROUP_RUNS - 1 - std::popcount(dropped);'
  fault "run encoder starts with the sse2 version" \
    'for (const Version version : {Version::avx2, Version::ssse3, Version::sse2}) {' \
    'for (const Version version : {Version::sse2, Version::ssse3, Version::avx2}) {'
  fault "run list links a run one column short" \
    'const int next = columns[offset + run[1]];' \
    'const int next = columns[offset + run[1] - 1];'
  fault "run list records a run one byte late" \
    $'      starts[runs] = static_cast<int16_t>(filled);\n      runs += take' \
    $'      starts[runs] = static_cast<int16_t>(filled + 1);\n      runs += take'
  fault "block decoder's quick runs record a run one byte late" \
    $'        starts[runs] = static_cast<int16_t>(filled);\n        runs += count' \
    $'        starts[runs] = static_cast<int16_t>(filled + 1);\n        runs += count'
  fault "block decoder's quick runs cross the line's end" \
    'while (n - filled >= PCX_MAX_RUN && end - at >= 2' \
    'while (n - filled >= PCX_MAX_RUN - 1 && end - at >= 2'
  fault "block decoder's quick runs take a count byte without its data byte" \
    'while (n - filled >= PCX_MAX_RUN && end - at >= 2' \
    'while (n - filled >= PCX_MAX_RUN && end - at >= 1'
  fault "run list takes data bytes as one run" \
    '        runs += literals;' \
    '        runs += 1;'
  fault "byte path drops the last listed run" \
    'stereo_row, static_cast<int16_t>(y), row.run_starts, row.run_count);' \
    'stereo_row, static_cast<int16_t>(y), row.run_starts, row.run_count - 1);'
  fault "24-bit rows linked from the green plane's runs" \
    'list_run_starts(decoded_line, n, run_starts);' \
    'list_run_starts(green_line, n, run_starts);'
  fault "plain run starts miss the last byte" \
    $'  for (int k = 1; k < n; ++k) {\n    if (bytes[k] != bytes[k - 1]) {' \
    $'  for (int k = 1; k < n - 1; ++k) {\n    if (bytes[k] != bytes[k - 1]) {'
  fault "vector run starts one byte late" \
    'starts[count++] = static_cast<int16_t>(base + std::countr_zero(mask));' \
    'starts[count++] = static_cast<int16_t>(base + 1 + std::countr_zero(mask));'
  fault "vector average a third too small" \
    'constexpr int THIRD = 21846;' \
    'constexpr int THIRD = 21845;'
  fault "strip stores one block short" \
    'const int blocks = (run_bound + STRIP_BLOCK - 1) / STRIP_BLOCK;' \
    'const int blocks = run_bound / STRIP_BLOCK;'
  fault "byte row padding not cleared" \
    '    memset(stereo_row + width, 0, BYTE_ROW_SLACK / 2);' \
    '    (void)0;'
  fault "byte path reads plain lines as runs" \
    'const bool plain = pcx_has_plain_lines(&pcx_source_picture.header);' \
    'const bool plain = false;'
  fault "byte path skips the alpha plane" \
    $'    if (file_planes.header.nplanes == 4) {\n      if (!read_plane_line(alpha_line, n, in)) {' \
    $'    if (file_planes.header.nplanes == 5) {\n      if (!read_plane_line(alpha_line, n, in)) {'
  fault "plain block copy from the block start" \
    'memcpy(out + filled, source_block + block_at, static_cast<size_t>(take));' \
    'memcpy(out + filled, source_block, static_cast<size_t>(take));'
  fault "plain block refill loses its last byte" \
    $'      block_end = refill_source_block(in, block_at, block_end);\n      block_at = 0;\n      if (block_end == 0) {' \
    $'      block_end = refill_source_block(in, block_at, block_end) - 1;\n      block_at = 0;\n      if (block_end <= 0) {'
  fault "plain lines read as runs" \
    'pcx_has_plain_lines(&pic->header) ? read_plain_line' \
    'false ? read_plain_line'
  fault "target keeps the source's encoding" \
    $'  PcxHeader *header = &pcx_target_picture.header;\n  header->encoding = PCX_RUN_LINES;' \
    $'  PcxHeader *header = &pcx_target_picture.header;\n  (void)PCX_RUN_LINES;'
  fault "packed pixels read from the low bits" \
    'const int shift = 8 - bits_per_pixel * (1 + i % pixels_per_byte);' \
    'const int shift = bits_per_pixel * (i % pixels_per_byte);'
  fault "blank colormap read as black and white in planes" \
    'header->nplanes == 1 && memcmp(colormap' \
    'header->nplanes >= 1 && memcmp(colormap'

  fault "target file drops the replaced mode" \
    'fchmod(fd, want);' \
    '(void)want;'
  fault "target file overrides an ignored signal" \
    'current.sa_handler == SIG_DFL' \
    'current.sa_handler != SIG_ERR'
  fault "target file takes a short write as done" \
    'done += put;' \
    'done = got;'
  fault "target file renames before the flush" \
    $'  const bool written = fflush(stream) == 0;\n  // A second' \
    $'  const bool written = renameat(temp_files[0].dir_fd, temp_files[0].base, replacement.dir_fd, replacement.base.c_str()) == 0 && fflush(stream) == 0;\n  // A second'
  fault "target file trusts the target that leads to the source" \
    'return source_known && info.st_dev' \
    'return false && info.st_dev'
  fault "target file renames without comparing with the source again" \
    $'TargetCommit rename_over(int picture_fd) {\n  if (leads_to_source()) {' \
    $'TargetCommit rename_over(int picture_fd) {\n  if (false) {'
  fault "target file fails where chmod is refused" \
    $'    fchmod(fd, want);\n  }\n}' \
    $'    replacement.dir_fd = fchmod(fd, want) == 0 ? replacement.dir_fd : -1;\n  }\n}'
  fault "target file gives up when the rename fails" \
    'if (!renamed && !own_name && replacement.target_fd >= 0) {' \
    'if (false) {'
  fault "target file copies in place without a lock" \
    'while (flock(replacement.target_fd, LOCK_EX) != 0 && errno == EINTR) {' \
    'while (false) {'
  fault "target file copies into a file whose name was taken away" \
    'picture_fd >= 0 && still_named() && copy_file(picture_fd, replacement.target_fd)' \
    'picture_fd >= 0 && copy_file(picture_fd, replacement.target_fd)'
  fault "target file catches only the common signals" \
    'if (ends_the_process(signal_number) && sigaction' \
    'if (signal_number < SIGSTKFLT && !is_fault_signal(signal_number) && ends_the_process(signal_number) && sigaction'
  fault "target file keeps the temp on a fault signal from kill" \
    'if (!is_fault_signal(signal_number) || info->si_code <= 0) {' \
    'if (!is_fault_signal(signal_number)) {'
  fault "target file temp path beyond PATH_MAX" \
    $'  if (dir_fd < 0) {\n    return nullptr;\n  }\n  const size_t kept' \
    $'  if (dir_fd < 0 || shown.size() + base.size() + sizeof TEMP_SUFFIX > PATH_MAX) {\n    return nullptr;\n  }\n  const size_t kept'
  fault "target file removes the temp by its path" \
    $'        unlinkat(temp.dir_fd, temp.base, 0);\n      }\n    }' \
    $'        unlinkat(AT_FDCWD, temp.shown.c_str(), 0);\n      }\n    }'

  fault "separations above the largest accepted" \
    'if (widest_separation() > far_separation()) {' \
    'if (widest_separation() > far_separation() + 32767) {'
  fault "sym- option keyword symm" \
    '{"sym", false, [](const char *) { sym = 1; }},' \
    '{"symm", false, [](const char *) { sym = 1; }},'
  fault "sym- filter left one-sided" \
    'return sym != 0 ? three_dim_sym : three_dim;' \
    'return three_dim;'
  fault "sym- init refuses narrow and wide pictures" \
    'return redukt == 0 && ebene == 0 && sym == 0;' \
    'return redukt == 0 && ebene == 0;'
  fault "sym- first run of separation 0 lost" \
    'int32_t before = INT32_MIN;' \
    'int32_t before = 0;'
  fault "sym- odd separation widened on even rows" \
    'int left_part(int s, int16_t y) { return (s + (s & y & 1)) >> 1; }' \
    'int left_part(int s, int16_t y) { return (s + (s & ~y & 1)) >> 1; }'
  fault "sym- last linkable column of a run dropped" \
    'const int to = std::min(last, end - s + half);' \
    'const int to = std::min(last, end - s + half - 1);'
  fault "sym- equality does not hide" \
    'if (near_factor * (e - c.separation) >= needed) {' \
    'if (near_factor * (e - c.separation) > needed) {'
  fault "sym- walk stops at equality" \
    $'std::abs(c.column - x)};\n    if (near_factor * far_factor < needed) {' \
    $'std::abs(c.column - x)};\n    if (near_factor * far_factor <= needed) {'
  fault "sym- distance counted once" \
    'const int64_t near_factor = e - 2 * int64_t{std::abs(c.column - x)};' \
    'const int64_t near_factor = e - int64_t{std::abs(c.column - x)};'
  fault "sym- nearness filter one short" \
    'c != far_end + step && closest < s && count > 0;' \
    'c != far_end + step && closest < s - 1 && count > 0;'
  fault "sym- nearness after a run one further" \
    'std::min(closest + run_last - run_first + 1, int32_t{s} + 1);' \
    'std::min(closest + run_last - run_first + 2, int32_t{s} + 1);'
  fault "sym- candidate is the run's near end" \
    'minima[count++] = Candidate{far_end, s};' \
    'minima[count++] = Candidate{near_end, s};'
  fault "sym- fast nearness after a run one further" \
    'reach = std::min(reach, Step > 0 ? s - after : s + first);' \
    'reach = std::min(reach, Step > 0 ? s - after + 1 : s + first);'
  fault "sym- fast sweep from the right skips a run's first column" \
    'std::max(first - 1, reach - s)' \
    'std::max(first, reach - s)'
  fault "sym- fast walk stops by the column's own separation" \
    'const int64_t far_factor = e - least;' \
    'const int64_t far_factor = e - std::max(least, run->separation);'
  fault "sym- fast equality does not hide" \
    'if (near_factor * (e - behind.separation) >= needed) {' \
    'if (near_factor * (e - behind.separation) > needed) {'
  fault "sym- fast reach of a hider rounded down" \
    'const int64_t least_near_factor = (needed + hider.factor - 1) / hider.factor;' \
    'const int64_t least_near_factor = needed / hider.factor;'
  fault "sym- byte rows refused" \
    'const bool ready = (filter == three_dim_sym && (!pattern_loaded() || pattern_has_indexes())) ||' \
    'const bool ready = (false && (!pattern_loaded() || pattern_has_indexes())) ||'
  fault "sym- byte run starts one late" \
    'const int at = x + std::countr_zero(changes);' \
    'const int at = x + 1 + std::countr_zero(changes);'
  fault "sym- class root leftmost" \
    'up[std::min(root_a, root_b)] = static_cast<Link>(std::max(root_a, root_b));' \
    'up[std::max(root_a, root_b)] = static_cast<Link>(std::min(root_a, root_b));'
  fault "sym- classes coloured left to right" \
    $'  for (int x = last; x >= 0; --x) {\n    out[x] = up[x] == x' \
    $'  for (int x = 0; x <= last; ++x) {\n    out[x] = up[x] == x'
  fault "links- masked join takes a lane past the run" \
    'const __m128i beyond = _mm_set1_epi16(static_cast<int16_t>(last - x));' \
    'const __m128i beyond = _mm_set1_epi16(static_cast<int16_t>(last - x + 1));'
  fault "links- masked join links hidden columns" \
    'return _mm_andnot_si128(_mm_cmpgt_epi16(step, beyond), _mm_cmpeq_epi16(hidden_lanes, zero));' \
    'return _mm_andnot_si128(_mm_cmpgt_epi16(step, beyond), _mm_cmpeq_epi16(zero, zero));'
  fault "links- masked join drops the columns that are not roots" \
    'for (unsigned rest = lane_bits(others); rest != 0; rest &= rest - 1) {' \
    'for (unsigned rest = 0; rest != 0; rest &= rest - 1) {'
  fault "links- a column that is not a root points at its partner" \
    $'  if (up[a] == a) {\n    up[a] = static_cast<Link>(b);' \
    $'  if (true) {\n    up[a] = static_cast<Link>(b);'
  fault "links- colours copied from within the block" \
    'const __m128i near = _mm_set1_epi16(LANES - 1);' \
    'const __m128i near = _mm_set1_epi16(0);'
  fault "links- a block's roots listed left to right" \
    $'    for (int k = x; k >= from; --k) {\n      roots[count] = k;' \
    $'    for (int k = from; k <= x; ++k) {\n      roots[count] = k;'
  fault "links- a block's roots miscounted" \
    'count += static_cast<int>(found >> (k - from) & 1U);' \
    'count += static_cast<int>(found >> (x - k) & 1U);'
  fault "links- the joins left for the row's end never made" \
    'join(up, later_joins[i].a, later_joins[i].b);' \
    'join(up, later_joins[i].a, later_joins[i].a);'
  fault "links- column joins link hidden columns" \
    'out = _mm_or_si128(out, _mm_cmpgt_epi16(hidden_lanes, zero));' \
    'out = _mm_or_si128(out, zero);'
  fault "links- SSE2 column joins take a partner past the row" \
    'out = _mm_or_si128(out, _mm_cmpgt_epi16(b, last));' \
    'out = _mm_or_si128(out, _mm_cmpgt_epi16(b, _mm_add_epi16(last, _mm_set1_epi16(1))));'
  fault "classes- a row takes the classes of a row of the other parity" \
    'RowClasses &classes = row_classes[y & 1];' \
    'RowClasses &classes = row_classes[0];'
  fault "classes- a row of other runs takes the classes kept" \
    'memcmp(made_of, runs, static_cast<size_t>(count + 1) * sizeof(Candidate)) == 0;' \
    'memcmp(made_of, runs, static_cast<size_t>(count + 1) * sizeof(int32_t)) == 0;'
  fault "classes- a row of another far separation takes the classes kept" \
    'return count == run_count && row_last == last && row_e == e &&' \
    'return count == run_count && row_last == last &&'
  fault "encoder- a group of runs spanning sixteen bytes shuffled" \
    'if (run_ends[first + GROUP_RUNS] - run_ends[first + 1] < WINDOW && first_value + WINDOW <= n) {' \
    'if (run_ends[first + GROUP_RUNS] - run_ends[first + 1] <= WINDOW && first_value + WINDOW <= n) {'
  fault "links- column joins round odd separations down on odd rows" \
    '_mm_srai_epi16(_mm_add_epi16(s, _mm_and_si128(s, odd)), 1)' \
    '_mm_srai_epi16(_mm_add_epi16(s, _mm_and_si128(s, zero)), 1)'
  fault "links- column joins one by one take a partner past the row" \
    'if (s >= 1 && a >= 0 && a + s <= end && !hidden[x]) {' \
    'if (s >= 1 && a >= 0 && a + s <= end + 1 && !hidden[x]) {'
  fault "links- roots among far links all take one colour" \
    'out[from + std::countr_zero(roots)] = static_cast<Out>(block_colours[--left]);' \
    'out[from + std::countr_zero(roots)] = static_cast<Out>(block_colours[0]);'
  fault "links- a block with near links taken for one of roots and far links" \
    'return {(root_lanes | far_lanes) == ALL_LANES ? BlockKind::FAR_AND_ROOTS : BlockKind::MIXED, 0, root_lanes};' \
    'return {(root_lanes | far_lanes) != 0 ? BlockKind::FAR_AND_ROOTS : BlockKind::MIXED, 0, root_lanes};'
  fault "sym- byte runs compared with the first run" \
    $'      before = s;\n' \
    $'      before = runs[0].separation;\n'
  fault "encoder- many run ends listed one mask byte late" \
    '_mm_add_epi16(positions, _mm_set1_epi16(static_cast<int16_t>(base + k))));' \
    '_mm_add_epi16(positions, _mm_set1_epi16(static_cast<int16_t>(base + k + 8))));'
  fault "encoder- many run ends counted eight a mask byte" \
    'slot += std::popcount(bits);' \
    'slot += 8;'
  fault "links- a block of two distances takes each lane from the other" \
    '_mm_or_si128(_mm_and_si128(mask, at_d), _mm_andnot_si128(mask, at_other))' \
    '_mm_or_si128(_mm_and_si128(mask, at_other), _mm_andnot_si128(mask, at_d))'
  fault "classes- classes kept without their anchors keep them" \
    'if (steady != 0 && !classes.ranked) {' \
    'if (false) {'
  fault "draws- the colours after jumps drawn one step on" \
    'colours[i] = colour(random_of_state(random_state_after(state, steps[i])));' \
    'colours[i] = colour(random_of_state(random_state_after(state, steps[i] + 1)));'
  fault "links- every column takes a root colour" \
    'root_colours += root ? 1 : 0;' \
    'root_colours += 1;'
  fault "draws- a group's draws one step late" \
    'const RandomJump jump = random_jumps.by_steps[k + 1];' \
    'const RandomJump jump = random_jumps.by_steps[k + 2];'
  fault "steady- init seeds with 1" \
    '  random_seed(seed);' \
    '  random_seed(1);'
  fault "steady- row seed without the row" \
    'mix(mix(seed) ^ (static_cast<uint32_t>(y) + 1U))' \
    'mix(mix(seed) ^ static_cast<uint32_t>(y))'
  fault "steady- mix shifts 14" \
    '  z ^= z >> 15;' \
    '  z ^= z >> 14;'
  fault "steady- seed reading drops the sign" \
    'seed = negative ? 0U - number : number;' \
    'seed = number;'
  fault "steady- seed reading needs no digit" \
    $'  if (*at < \'0\' || *at > \'9\') {\n    return;\n  }\n' \
    ''
  fault "steady- keyword prefix" \
    '{"steady", false, [](const char *) { steady = 1; }},' \
    '{"steady", true, [](const char *) { steady = 1; }},'
  fault "steady- anchor of a tie on the left" \
    '(twice_off_centre < 0 ? 1 : 0)' \
    '(twice_off_centre > 0 ? 1 : 0)'
  fault "steady- anchor is the rightmost member" \
    'anchor_ranks[root] = std::min(anchor_ranks[root], ranks[x]);' \
    'anchor_ranks[root] = anchor_ranks[root];'
  fault "steady- ranks of another width kept" \
    'if (ranked_end != end) {' \
    'if (ranked_end < 0) {'
  fault "steady- anchor's number one early" \
    'anchor_steps[i] = anchor_of<Steady>(root_columns[i], last) + 1;' \
    'anchor_steps[i] = anchor_of<Steady>(root_columns[i], last);'
  fault "steady- source stands one short after a row" \
    'random_seed(random_state_after(row_state, last + 1));' \
    'random_seed(random_state_after(row_state, last));'
  fault "steady- jump addend of one step fewer" \
    'RandomJump{before.multiplier * 22695477U, next_random_state(before.addend)}' \
    'RandomJump{before.multiplier * 22695477U, before.addend * 22695477U}'
  fault "sub- separations truncated" \
    '(Extended(far) - g + 0.5).truncate(&whole)' \
    '(Extended(far) - g).truncate(&whole)'
  fault "sub- init leaves the table of N 2" \
    'if (sub_per_column >= 2) {' \
    'if (sub_per_column >= 3) {'
  fault "sub- E of whole pixels" \
    'const int64_t e = 2 * int64_t{far_separation()} * n;' \
    'const int64_t e = 2 * int64_t{far_separation()};'
  fault "sub- runs of 16-bit rows in columns" \
    'runs[count] = Candidate{x * width, s};' \
    'runs[count] = Candidate{x, s};'
  fault "sub- runs of byte rows in columns" \
    'runs[count] = Candidate{at * width, s};' \
    'runs[count] = Candidate{at, s};'
  fault "sub- column shows its first sub-column" \
    'class_root(sub_links, x * n + n / 2)' \
    'class_root(sub_links, x * n)'
  fault "sub- colour from the column's own number" \
    'out[x] = static_cast<Out>(number_colours[anchor_at(x) / n]);' \
    'out[x] = static_cast<Out>(number_colours[x]);'
  fault "sub- steady rows from the one stream" \
    $'    random_seed(row_seed(y));\n  }\n  // The colours of the row\'s W numbers, drawn at once.' \
    $'  }\n  // The colours of the row\'s W numbers, drawn at once.'
  fault "sub- option keyword without =" \
    '{"sub=", true, read_sub},' \
    '{"sub", true, read_sub},'
  fault "sub- tile phases of whole pixels" \
    'pattern_fit(far_separation(), sub_per_column);' \
    'pattern_fit(far_separation());'
  fault "sub- band result of the column" \
    'band_results[anchor_at(x) / (n * dot)]' \
    'band_results[x / dot]'
  fault "sub- 9 taken" \
    'number >= 1 && number <= SUB_MAX' \
    'number >= 1 && number <= SUB_MAX + 1'

  fault "sizing- far separation of a dpi rounded down" \
    'scale.dots_per_inch / 2.0 + 0.5).truncate(far)' \
    'scale.dots_per_inch / 2.0).truncate(far)'
  fault "sizing- -delta order lost at a dpi" \
    '*out = black_far ? Extremes{far, low16(whole)} : Extremes{low16(whole), far};' \
    '*out = Extremes{far, low16(whole)};'
  fault "sizing- narrow note at two far separations" \
    'int32_t{pcx_x} + 1 < 2 * int32_t{far}' \
    'int32_t{pcx_x} + 1 <= 2 * int32_t{far}'
  fault "sizing- separations line only for stereograms" \
    '  if (dpi > 0) {' \
    '  if (dpi > 0 && three_dim_chosen()) {'
  fault "sizing- final line feed after the separations" \
    'if (!progress_line_ended) {' \
    'if (progress_line_ended || !progress_line_ended) {'
  fault "sizing- guide size saturated no more" \
    'static_cast<int16_t>(std::min<long>(size, GUIDE_SIZE_MAX));' \
    'static_cast<int16_t>(size);'
  fault "sizing- guide size a fifth of the separation" \
    'constexpr int16_t GUIDE_SEPARATION_SHARE = 6;' \
    'constexpr int16_t GUIDE_SEPARATION_SHARE = 5;'
  fault "sizing- guide with -reduce and -ebene" \
    'if (guide == 0 || (filter != three_dim && filter != three_dim_sym)) {' \
    'if (guide == 0) {'
  fault "sizing- guide marks one column right" \
    'const int32_t left = (int32_t{pcx_x} + 1 - marks.separation - g) / 2;' \
    'const int32_t left = (int32_t{pcx_x} + 2 - marks.separation - g) / 2;'
  fault "sizing- ymax not grown by the guide" \
    'header->ymax = static_cast<int16_t>(last_row);' \
    '(void)header;'
  fault "sizing- guide rows end past row 32766 no more" \
    'if (last_row > PCX_LAST_ROW_MAX) {' \
    'if (last_row >= PCX_LAST_ROW_MAX) {'
  fault "sizing- last guide band left out" \
    $'  fill_pixels(0, end, end, colours.band);\n  written = written && write_pixel_row(writer, out, g);' \
    '  fill_pixels(0, end, end, colours.band);'
  fault "sizing- guide band the first of equals" \
    'if (brightness_of(palette, i) >= brightness_of(palette, band)) {' \
    'if (brightness_of(palette, i) > brightness_of(palette, band)) {'
  fault "sizing- guide marks the last of equals" \
    'if (brightness_of(palette, i) < brightness_of(palette, marks)) {' \
    'if (brightness_of(palette, i) <= brightness_of(palette, marks)) {'
  fault "sizing- guide colours from the colormap at 256 colours" \
    'return guide_colours(pcx_target_picture.palette, colours);' \
    'return guide_colours(header->colormap, PCX_COLORMAP_SIZE / 3);'
  fault "sizing- resolution truncated" \
    'return static_cast<uint16_t>(std::max(1.0F, std::round(kept)));' \
    'return static_cast<uint16_t>(std::max(1.0F, kept));'
  fault "sizing- resolution below 1" \
    'return static_cast<uint16_t>(std::max(1.0F, std::round(kept)));' \
    'return static_cast<uint16_t>(std::round(kept));'
  fault "sizing- resolution not kept to 16 bits" \
    'const float kept = std::min(dpi, static_cast<float>(TARGET_RESOLUTION_MAX));' \
    'const float kept = dpi;'
  fault "sizing- vres left under -dpi=" \
    '    header->vres = resolution;' \
    '    (void)resolution;'
  fault "warnings- far separation warned under -dpi=" \
    'if (!(dpi > 0) && far > WIDEST_FAR_PIXELS) {' \
    'if (far > WIDEST_FAR_PIXELS) {'
  fault "warnings- no room only past half the width" \
    'if (2 * far >= width) {' \
    'if (2 * far > width) {'
  fault "warnings- padding taken for transparent pixels" \
    'std::any_of(alpha, alpha + width,' \
    'std::any_of(alpha, alpha + width + 1,'
  fault "warnings- transparency unseen through the pixel row" \
    '      note_transparency(file_planes.lines[3][0], pcx_width(&file_planes.header));' \
    '      (void)file_planes;'
  fault "warnings- a keyword alone taken for one without its value" \
    '((text[length] == '"'"'\0'"'"' && !matched) ||' \
    '((text[length] == '"'"'\0'"'"') ||'
  fault "warnings- highest colour brighter than itself" \
    'if (brightness(pcx_palette, i) > brightness(pcx_palette, highest)) {' \
    'if (brightness(pcx_palette, i) >= brightness(pcx_palette, highest)) {'
  fault "warnings- a number name after a keyword not named" \
    'taken && looks_like_number(argument) ? argument : nullptr);' \
    'nullptr);'
  fault "sizing- separations before a target that cannot be created" \
    '  if (result != PCX_NO_TARGET) {' \
    '  if (true) {'
  fault "sizing- no guide after the byte path" \
    'if (result == PCX_OK && marks.size > 0) {' \
    'if (result == PCX_OK && marks.size > 0 && !byte_path_applies(io.reader, filter)) {'
  fault "sizing- suggested -delta left unchecked" \
    '  if (scale_fits(percent)) {' \
    '  if (true) {'
  fault "sizing- suggested dpi only a screen's" \
    'for (const float tried : {largest, largest - 1.0F}) {' \
    'for (const float tried : {0.0F}) {'
  fault "guard- -sym converts separations above the largest" \
    'if (three_dim_sym_chosen() && widest_separation() > far_separation()) {' \
    'if (three_dim_sym_chosen() && widest_separation() > far_separation() + 32767) {'
  fault "guard- far separation of a dpi wraps in 16 bits" \
    'return far >= DPI_FAR_LEAST && far <= DPI_FAR_MOST;' \
    'return far >= INT32_MIN && far <= INT32_MAX;'
  fault "guard- far separation of a dpi in 32-bit floats" \
    'return (Extended(scale.eye_inches) * scale.dots_per_inch / 2.0 + 0.5).truncate(far);' \
    'return Extended(scale.eye_inches * scale.dots_per_inch / 2.0F + 0.5F).truncate(far);'
  fault "guard- near separation of a dpi in doubles" \
    'black_far ? Extended(scale.mindelta) / scale.maxdelta : Extended(scale.maxdelta) / scale.mindelta;' \
    'black_far ? Extended(double{scale.mindelta} / scale.maxdelta) : Extended(double{scale.maxdelta} / scale.mindelta);'
  fault "guard- control characters left in single quotes" \
    'if (!shown_as_it_is(name)) {' \
    'if (false) {'
  fault "guard- C1 controls shown as they are" \
    'well_formed && code >= 0xA0 && !invisible' \
    'well_formed && code >= 0x80 && !invisible'
  fault "guard- guide size read in any base" \
    $'  guide = 1;\n  char *end = nullptr;\n  const long size = strtol(value, &end, 10);' \
    $'  guide = 1;\n  char *end = nullptr;\n  const long size = strtol(value, &end, 0);'
  fault "guard- terminal resize caught as an ending signal" \
    'SIGCHLD, SIGCONT, SIGURG, SIGWINCH};' \
    'SIGCHLD, SIGCONT, SIGURG};'
  fault "guard- suspension caught as an ending signal" \
    '{SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN,' \
    '{SIGKILL, SIGSTOP, SIGTTIN,'
  fault "guard- protected links followed" \
    'protected_link(dir_fd, info) ? -1 : readlinkat(' \
    'false ? -1 : readlinkat('
  fault "guard- a link swapped in at the commit followed" \
    'const bool own_name = link_changed();' \
    'const bool own_name = false;'
  fault "guard- a copy in place whose name changed kept, not delivered anew" \
    'if (picture_fd >= 0 && !link_planted() && !link_changed() && !still_named()) {' \
    'if (false) {'
  fault "guard- a copy in place follows a link planted during the run" \
    'if (picture_fd >= 0 && !link_planted() && !link_changed() && !still_named()) {' \
    'if (picture_fd >= 0 && !link_changed() && !still_named()) {'
  fault "guard- lock waited for without a word" \
    $'  fprintf(stderr, "Waiting for another program holding \'%s\'\\n", replacement.name.c_str());' \
    '  (void)0;'
  fault "guard- a picture moving on takes the slot of its temporary file" \
    $'  ++temp_depth;\n  FILE *stream = open_place(name, follow);' \
    $'  FILE *stream = open_place(name, follow);\n  ++temp_depth;'

  fault "pattern- tile rows without the rounding term" \
    'fitted_rows = std::max((2 * tile_height * fitted_far + width) / (2 * width), int32_t{1});' \
    'fitted_rows = std::max((2 * tile_height * fitted_far) / (2 * width), int32_t{1});'
  fault "pattern- tile column from the left edge of a phase" \
    'phase_column[j] = static_cast<int16_t>((int64_t{2 * j + 1} * tile_width) / (2 * int64_t{fitted_phases}));' \
    'phase_column[j] = static_cast<int16_t>((int64_t{j} * tile_width) / int64_t{fitted_phases});'
  fault "pattern- tile row from the top of a row" \
    'return ((2 * (y % fitted_rows) + 1) * tile_height) / (2 * fitted_rows);' \
    'return ((y % fitted_rows) * tile_height) / fitted_rows;'
  fault "pattern- strip phases start at 1" \
    'strip[i] = pattern_phase(i);' \
    'strip[i] = pattern_phase(i + 1);'
  fault "pattern- a class shows its root's phase under -steady" \
    'root_colours[i] = colour_of_anchor(anchor_of<Steady>(root_columns[i], last));' \
    'root_colours[i] = colour_of_anchor(root_columns[i]);'
  fault "pattern- byte rows show phases" \
    'return indexes != nullptr ? int16_t{indexes[phase]} : phase;' \
    'return phase;'
  fault "pattern- a tile of 1025 columns passes" \
    'if (pcx_width(&header) > PATTERN_SIDE_MAX || pcx_rows(&header) > PATTERN_SIDE_MAX) {' \
    'if (pcx_width(&header) > PATTERN_SIDE_MAX + 1 || pcx_rows(&header) > PATTERN_SIDE_MAX) {'
  fault "pattern- a byte less room for the trailer" \
    'file_size < int64_t{ftell(in)} + PATTERN_TRAILER_BYTES' \
    'file_size < int64_t{ftell(in)} + PATTERN_TRAILER_BYTES - 1'
  fault "pattern- lines above 2048 bytes pass" \
    'header.bytes_per_line > PATTERN_LINE_BYTES_MAX) {' \
    'header.bytes_per_line > PATTERN_LINE_BYTES_MAX + 2) {'
  fault "pattern- size checked before the layout" \
    $'  if (kind_of(header) == TileKind::none ||' \
    $'  if (pcx_width(&header) > PATTERN_SIDE_MAX) {\n    return PATTERN_TOO_LARGE;\n  }\n  if (kind_of(header) == TileKind::none ||'
  fault "pattern- two-colour tile keeps equal entries" \
    'if (tile.header.bits_per_pixel == 1 && tile.header.nplanes == 1 && memcmp(colormap, colormap + 3, 3) == 0) {' \
    'if (tile.header.bits_per_pixel == 1 && tile.header.nplanes == 1 && memcmp(colormap, colormap + 3, 3) != 0) {'
  fault "pattern- byte lines without the padding byte" \
    'kind == TileKind::planar ? pcx_packed_bytes(width) : width + width % 2' \
    'kind == TileKind::planar ? pcx_packed_bytes(width) : width'
  fault "pattern- target keeps the source's colormap" \
    'memcpy(header->colormap, tile.header.colormap, PCX_COLORMAP_SIZE);' \
    ''
  fault "pattern- default byte path taken with a tile" \
    '(filter == three_dim && depth_piece_count >= 0 && !pattern_loaded())' \
    '(filter == three_dim && depth_piece_count >= 0)'
  fault "pattern- -sym byte path taken with a 24-bit tile" \
    '(filter == three_dim_sym && (!pattern_loaded() || pattern_has_indexes()))' \
    '(filter == three_dim_sym)'
  fault "pattern- 24-bit guide band black" \
    'plane[PATTERN_GUIDE_BAND] = 0xFF;' \
    'plane[PATTERN_GUIDE_BAND] = 0x00;'
  fault "pattern- -reduce opens the tile" \
    'pattern_choose(filter == three_dim || filter == three_dim_sym ? pat_name : nullptr);' \
    'pattern_choose(pat_name);'
  fault "pattern- painted row kept across tile rows" \
    'if (v != painted_row) {' \
    'if (painted_row < 0) {'
  fault "dot- small strip one narrower" \
    'static_cast<int16_t>((width + dot - 1) / dot)' \
    'static_cast<int16_t>(width / dot)'
  fault "dot- every row draws its strip" \
    $'  if (y % dot == 0) {\n    line_random(dot_small_strip' \
    $'  if (y >= 0) {\n    line_random(dot_small_strip'
  fault "dot- symmetric band one result short" \
    'band_results + pcx_x / dot + 1, random_next' \
    'band_results + pcx_x / dot, random_next'
  fault "dot- steady band not seeded by its row" \
    $'    random_seed(row_seed(y));\n  }\n  std::generate(band_results' \
    $'  }\n  std::generate(band_results'
  fault "dot- 17 is taken" \
    'size >= 1 && size <= DOT_MAX' \
    'size >= 1 && size <= DOT_MAX + 1'

  # PNG and netpbm sources and PNG targets.
  fault "picture- samples scaled without rounding" \
    'return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);' \
    'return static_cast<uint8_t>((v * 255) / maxval);'
  fault "picture- alpha composited without rounding" \
    'return static_cast<uint8_t>((c * a + 127) / 255);' \
    'return static_cast<uint8_t>((c * a) / 255);'
  fault "picture- grey tRNS ignored below 16 bits" \
    'png->has_key && v == png->key[0] ? 0 : to_8_bits(v, maxval);' \
    'to_8_bits(v, maxval);'
  fault "picture- 16-bit grey tRNS ignored" \
    'png.has_key && v == png.key[0] ? 0 : png.scale[v];' \
    'png.scale[v];'
  fault "picture- RGB tRNS matches on red alone" \
    'r == png.key[0] && g == png.key[1] && b == png.key[2]' \
    'r == png.key[0]'
  fault "picture- palette tRNS ignored" \
    'has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;' \
    '255U;'
  fault "picture- packed samples from the low bits" \
    'return (bytes[bit / 8] >> (8 - depth - bit % 8)) & ((1U << depth) - 1);' \
    'return (bytes[bit / 8] >> (bit % 8)) & ((1U << depth) - 1);'
  fault "picture- alpha read from the first channel" \
    'const uint8_t a = c[channels - 1];' \
    'const uint8_t a = c[0];'
  fault "picture- the tail after the last row unchecked" \
    'if (last && !read_to_the_end(png, facts)) {' \
    'if (false) {'
  fault "picture- a stream that ended taken as whole" \
    'return !feof(png->in) || failed(facts, SPNG_IO_EOF);' \
    'return true;'
  fault "picture- equivalent header of odd width not padded" \
    'equivalent->bytes_per_line = static_cast<int16_t>(width + width % 2);' \
    'equivalent->bytes_per_line = static_cast<int16_t>(width);'
  fault "picture- netpbm two-byte samples little-endian" \
    'return (uint32_t{pbm.row[2 * i]} << 8) | pbm.row[2 * i + 1];' \
    'return (uint32_t{pbm.row[2 * i + 1]} << 8) | pbm.row[2 * i];'
  fault "picture- netpbm alpha left out" \
    'if (pbm->alpha) {' \
    'if (false) {'
  fault "picture- rows limit one higher" \
    '} else if (facts->rows > COLOUR_ROWS_MAX) {' \
    '} else if (facts->rows > COLOUR_ROWS_MAX + 1) {'
  fault "picture- PNG target pixels packed from the low bits" \
    'const int shift = 8 - png->depth * (1 + x % per_byte);' \
    'const int shift = png->depth * (x % per_byte);'
  fault "picture- PNG target of 16 colours in 8 bits" \
    'return colours <= 16 ? 4 : 8;' \
    'return colours < 16 ? 4 : 8;'
  fault "picture- pHYs truncated" \
    'return static_cast<uint32_t>(std::lround(static_cast<double>(dots_per_inch) / METRES_PER_INCH));' \
    'return static_cast<uint32_t>(static_cast<double>(dots_per_inch) / METRES_PER_INCH);'
  fault "picture- PNG target of 16 colours from the trailer" \
    'const uint8_t *palette = colours == 256 ? pcx_target_picture.palette : header->colormap;' \
    'const uint8_t *palette = pcx_target_picture.palette;'
  fault "picture- byte rows not averaged" \
    'pcx_kernels::chosen::average_planes(red_line, green_line, depth_line, depth_line, n);' \
    '(void)n;'
  fault "picture- netpbm sources read as PCX" \
    '{&png_picture_reader, &netpbm_picture_reader, &pcx_picture_reader};' \
    '{&png_picture_reader, &pcx_picture_reader};'
  fault "picture- -pcx wins over -png" \
    'return png_target != 0 || (picture_source && pcx_target == 0) ? png_picture_writer : pcx_picture_writer;' \
    'return (png_target != 0 || picture_source) && pcx_target == 0 ? png_picture_writer : pcx_picture_writer;'
  fault "picture- a PNG tile's size unchecked" \
    '  const int16_t checked = check_tile_header(header);
  if (checked != PATTERN_OK) {
    return checked;
  }
  rewind(in);' \
    '  rewind(in);'
  fault "picture- png extension in upper case refused" \
    '[extension](const char *known) { return same_text(extension, known); });' \
    '[extension](const char *known) { return strcmp(extension, known) == 0; });'

  # ---- Machinery ---------------------------------------------------------------------

  if [ "${#names[@]}" -eq 0 ]; then
    echo "plant_faults.sh: no fault's name contains '$filter'" >&2
    exit 2
  fi

  # One Python run finds every fault's text within src/ (bash takes seconds
  # to match a pattern in a long file): a line "i FILE" for the file that holds
  # it once, "i -" when no file or more than one place holds it.
  local found
  found="$(python3 -c '
import os, sys
root = sys.argv[1]
texts = [os.fsencode(t) for t in sys.argv[2:]]
sources = {}
for folder, _, names in sorted(os.walk(os.path.join(root, "src"))):
    for name in sorted(names):
        path = os.path.join(folder, name)
        sources[os.path.relpath(path, root)] = open(path, "rb").read()
for i, text in enumerate(texts):
    places = [(f, data.count(text)) for f, data in sources.items() if text in data]
    print(i, places[0][0] if len(places) == 1 and places[0][1] == 1 else "-")' "$repo" "${olds[@]}")"
  local stale=()
  local index file
  while read -r index file; do
    if [ "$file" = "-" ]; then
      stale+=("$index")
      echo "plant_faults.sh: STALE fault '${names[$index]}': its text is not in exactly one place within src/;" \
        "update the fault to the current code" >&2
    fi
    files[index]="$file"
  done <<<"$found"
  if [ "${#stale[@]}" -gt 0 ]; then
    echo "plant_faults.sh: ${#stale[@]} stale fault(s); nothing was built" >&2
    exit 2
  fi

  started=$SECONDS
  scratch="$(mktemp -d)"
  workers=()
  trap 'kill "${workers[@]}" 2>/dev/null || true; wait; rm -rf "$scratch"' EXIT
  # Some tests run the program as another user, who must reach the binaries.
  chmod 755 "$scratch"
  mkdir "$scratch/claims" "$scratch/results"
  # Tracked and new files as they are in the working tree, without build output.
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard) >"$scratch/files"

  echo "planting ${#names[@]} faults in $jobs scratch tree(s) under $scratch, $threads threads each"
  for ((job = 0; job < jobs; job++)); do
    worker "$job" &
    workers+=("$!")
  done
  wait "${workers[@]}" || true
  workers=()

  missed=0
  echo
  echo "summary:"
  if [ -f "$scratch/clean-failed" ]; then
    echo "  the suite fails without any fault:"
    tail -20 "$scratch/job0/clean.log" | sed 's/^/    /'
    missed=$((missed + 1))
  fi
  for i in "${!names[@]}"; do
    local result="NOT RUN (no scratch tree built; see the messages above)"
    if [ -f "$scratch/results/$i" ]; then
      result="$(<"$scratch/results/$i")"
    fi
    case "$result" in
      caught*) ;;
      *) missed=$((missed + 1)) ;;
    esac
    printf '  %-44s %s\n' "${names[$i]}" "${result%%:*}"
  done
  elapsed=$((SECONDS - started))
  echo "${#names[@]} faults, $((${#names[@]} - missed)) caught, $missed missed or not run," \
    "in $((elapsed / 60)) min $((elapsed % 60)) s with $jobs scratch tree(s)"
  [ "$missed" -eq 0 ]
}

# read_exact FILE: sets exact to the file's bytes, trailing line feeds included.
read_exact() {
  exact="$(
    cat "$1"
    printf x
  )" || return 1
  exact="${exact%x}"
}

# worker JOB: copies and builds scratch tree JOB, then plants the faults that no
# other tree has taken, one at a time, until none is left. Tree 0 first runs
# the suite without a fault; when that fails, every tree stops.
worker() {
  local job="$1"
  local dir="$scratch/job$job"
  local tree="$dir/tree"
  mkdir -p "$tree"
  (cd "$repo" && xargs -0 cp --parents -t "$tree") <"$scratch/files"
  if ! cmake -S "$tree" -B "$tree/build" "${configure_options[@]}" >"$dir/configure.log" 2>&1 ||
    ! cmake --build "$tree/build" -j "$threads" >"$dir/build.log" 2>&1; then
    echo "scratch tree $job does not build; see below" >&2
    tail -20 "$dir/build.log" "$dir/configure.log" >&2 2>/dev/null || true
    return 1
  fi
  if [ "$job" -eq 0 ] && ! run_suite "$tree" "$dir/clean.log"; then
    touch "$scratch/clean-failed"
    echo "the suite fails without any fault" >&2
    return 1
  fi
  local i
  for i in "${!names[@]}"; do
    [ ! -f "$scratch/clean-failed" ] || return 1
    if mkdir "$scratch/claims/$i" 2>/dev/null; then
      plant "$i" "$tree" "$dir" >"$scratch/results/$i.new"
      mv "$scratch/results/$i.new" "$scratch/results/$i"
      printf '%-44s %s\n' "${names[$i]}" "$(<"$scratch/results/$i")"
    fi
  done
}

# run_suite TREE LOG: runs the suite of the built scratch tree.
run_suite() {
  ctest --test-dir "$1/build" -j "$threads" --timeout 120 >"$2" 2>&1
}

# plant I TREE DIR: plants fault I in TREE, rebuilds, runs the suite, puts the
# file back and prints the result.
plant() {
  local i="$1" tree="$2" dir="$3"
  local file="$tree/${files[$i]}"
  read_exact "$file"
  local original="$exact"
  printf '%s' "${original/"${olds[$i]}"/"${news[$i]}"}" >"$file"
  if ! cmake --build "$tree/build" -j "$threads" >"$dir/fault-build.log" 2>&1; then
    echo "caught by the build"
  elif run_suite "$tree" "$dir/fault.log"; then
    echo "MISSED"
  else
    local failed count
    failed="$(grep -E '^\s+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$dir/fault.log" |
      sed -E 's/^\s+[0-9]+ - //' | sed -n '1,3p' | paste -sd ',' - | sed 's/,/, /g')"
    count="$(grep -cE '^\s+[0-9]+ - ' "$dir/fault.log" || true)"
    echo "caught by $count test(s): $failed"
  fi
  # Written anew, so that the next build compiles the file again.
  printf '%s' "$original" >"$file"
}

main "$@"
exit
