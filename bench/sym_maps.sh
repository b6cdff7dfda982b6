# The four 4000x3000 depth maps of the -sym benchmarks (bench/sym.sh and
# bench/sym_counts.sh); sourced, not run. sym_maps_tools lists the programs
# they need (Debian package netpbm), for require_tools of bench/rounds.sh.
# shellcheck shell=bash disable=SC2034  # the caller reads sym_maps_tools
sym_maps=(benchmark text terrain rough)
sym_width=4000
sym_height=3000
sym_maps_tools=(pbmtext pnminvert pamdepth pamscale ppmforge ppmtopgm pgmtoppm ppmtopcx)

# make_sym_maps GENERATOR: writes each map in the current directory as NAME.pgm
# (for pamstereogram) and NAME.pcx (8 bits, 256 greys, for Parlax3d), with
# GENERATOR, the make_depth_map tool, drawing the benchmark's map.
make_sym_maps() {
  local map
  # Smooth slopes, a sphere, flat boxes and steps: a run of one depth every
  # 30 columns or so.
  "$1" benchmark.pgm "$sym_width" "$sym_height"
  # White letters on black, blown up from netpbm's built-in font: flat depths
  # with sharp edges, where one-sided linking echoes most.
  printf '3D TEXT\nWITHOUT\nECHOES\n' | pbmtext | pnminvert | pamdepth 255 2>/dev/null |
    pamscale -xsize "$sym_width" -ysize "$sym_height" -filter point >text.pgm
  # Fractal height fields (1/f noise): the terrain's depth changes every 4.6
  # columns on average (870 runs a row), the rough one's, of a higher fractal
  # dimension, every 3.5 (1150 runs a row).
  ppmforge -clouds -width "$sym_width" -height "$sym_height" -seed 7 2>/dev/null | ppmtopgm >terrain.pgm
  ppmforge -clouds -width "$sym_width" -height "$sym_height" -seed 7 -dimension 2.3 2>/dev/null |
    ppmtopgm >rough.pgm
  for map in "${sym_maps[@]}"; do
    pgmtoppm white "$map.pgm" 2>/dev/null | ppmtopcx -8bit 2>/dev/null >"$map.pcx"
  done
}
