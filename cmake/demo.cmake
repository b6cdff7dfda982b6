# The demo target's steps, run in the build directory by `cmake -P` with
# MAKE_DEPTH_MAP and PARLAX3D set to the built programs: draws the 640 x 480
# depth map depth.pcx, converts it to the stereogram depth3d.pcx and, when
# ImageMagick or netpbm is installed, brings the stereogram back as
# depth3d.png at 96 dots per inch; then says where the files are and how to
# look at them.
cmake_minimum_required(VERSION 3.25)

file(REMOVE depth.pcx depth3d.pcx depth3d.png)
execute_process(COMMAND "${MAKE_DEPTH_MAP}" depth.pcx COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PARLAX3D}" depth.pcx COMMAND_ERROR_IS_FATAL ANY)

# The stereogram's resolution fields hold its width and height, which
# ImageMagick would read as dots per inch: the PNG gets the 96 of a screen
# (3779 pixels per metre, as ImageMagick stores 96 dpi) and no date chunks
# (ImageMagick leaves them out when SOURCE_DATE_EPOCH is set), so that it is
# the same file every time.
set(png "")
find_program(IMAGEMAGICK_CONVERT convert)
find_program(NETPBM_PCXTOPPM pcxtoppm)
find_program(NETPBM_PNMTOPNG pnmtopng)
if(IMAGEMAGICK_CONVERT)
  execute_process(COMMAND "${IMAGEMAGICK_CONVERT}" -version OUTPUT_VARIABLE version ERROR_QUIET)
endif()
if(version MATCHES "ImageMagick")
  set(ENV{SOURCE_DATE_EPOCH} 0)
  execute_process(COMMAND "${IMAGEMAGICK_CONVERT}" depth3d.pcx -density 96 depth3d.png COMMAND_ERROR_IS_FATAL ANY)
  set(png "ImageMagick")
elseif(NETPBM_PCXTOPPM AND NETPBM_PNMTOPNG)
  execute_process(COMMAND "${NETPBM_PCXTOPPM}" depth3d.pcx
                  COMMAND "${NETPBM_PNMTOPNG}" -size "3779 3779 1"
                  OUTPUT_FILE depth3d.png ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(png "netpbm")
endif()

set(here "${CMAKE_CURRENT_BINARY_DIR}")
string(CONCAT report "\nThe depth map is ${here}/depth.pcx (640 x 480, 256 grey levels) and its stereogram\n"
           "${here}/depth3d.pcx.\n")
if(png)
  string(APPEND report "${here}/depth3d.png is the stereogram as PNG at 96 dpi (made with ${png}):\n"
                       "open it in an image viewer at 100 % zoom.\n")
else()
  string(APPEND report "Install ImageMagick or netpbm and build the demo again for depth3d.png, a PNG that\n"
                       "any image viewer shows (PCX is read by few viewers).\n")
endif()
string(APPEND report "To see the depth (README.md, \"Seeing the depth\"): look through the picture as if at a\n"
                     "point behind it, until two neighbouring repeats fuse and the picture gains depth.\n")
message(NOTICE "${report}")
