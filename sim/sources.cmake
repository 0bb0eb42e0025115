# The simulators' files in two groups, read by sim/ (native) and virtual/
# (the virtual-terminal DLL, mingw). The device models and their renderer use
# the C++ standard library only, so both worlds build them; a file that
# reaches a pty or tty, FreeType, iconv, libpng or libqrencode is the native build's alone
# and is named here (the web panel's HTTP server is chosen in panel_http.h). Every other sim/*.cpp (but the
# tools' *_main.cpp) is a model file: it must build with mingw too.
set(TARVIK_SIM_NATIVE_ONLY
    pty_device.cpp scale_board_pty.cpp printer_sim_pty.cpp tool_loop.cpp
    escpos_font.cpp escpos_codepages_iconv.cpp escpos_png_libpng.cpp escpos_codes_qrencode.cpp
    paper_compare.cpp)
file(GLOB TARVIK_SIM_MODEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
list(FILTER TARVIK_SIM_MODEL_SOURCES EXCLUDE REGEX "_main\\.cpp$")
foreach(file ${TARVIK_SIM_NATIVE_ONLY})
  list(REMOVE_ITEM TARVIK_SIM_MODEL_SOURCES ${CMAKE_SOURCE_DIR}/sim/${file})
endforeach()
