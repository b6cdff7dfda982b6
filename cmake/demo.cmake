# The demo target's steps, run in the build directory by `cmake -P` with
# MAKE_DEPTH_MAP and PARLAX3D set to the built programs: draws the 640 x 480
# depth map as depth.pcx and as depth.png, converts the first to the
# stereogram depth3d.pcx and the second to the same stereogram as PNG,
# depth3d.png, both with Parlax3d alone; then says where the files are and how
# to look at them.
cmake_minimum_required(VERSION 3.25)

file(REMOVE depth.pcx depth3d.pcx depth.png depth3d.png)
execute_process(COMMAND "${MAKE_DEPTH_MAP}" depth.pcx COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PARLAX3D}" depth.pcx COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MAKE_DEPTH_MAP}" depth.png COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PARLAX3D}" depth.png COMMAND_ERROR_IS_FATAL ANY)

set(here "${CMAKE_CURRENT_BINARY_DIR}")
string(CONCAT report "\nThe depth map is ${here}/depth.pcx (640 x 480, 256 grey levels) and its stereogram\n"
           "${here}/depth3d.pcx. The same map as PNG, ${here}/depth.png, gave ${here}/depth3d.png,\n"
           "the same stereogram as PNG: open it in an image viewer at 100 % zoom.\n"
           "To see the depth (README.md, \"Seeing the depth\"): look through the picture as if at a\n"
           "point behind it, until two neighbouring repeats fuse and the picture gains depth.\n")
message(NOTICE "${report}")
