# The seasonal application icons, drawn as SVG and rendered at build time
# into the bundle's assets/icons/: a 512-pixel PNG and an ICO holding
# 16 to 256 pixels, each size rendered from the drawing itself.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(MAGICK_CONVERT convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Bitmap frames; the 256-pixel frame is added as PNG data.
set(ICON_SIZES 16 24 32 48 64 128)
set(ICON_FILES "")
set(ICON_OUTPUTS "")
foreach(season default halloween winter)
  set(svg ${CMAKE_CURRENT_LIST_DIR}/${season}.svg)
  set(png ${GEN}/assets/icons/${season}.png)
  set(ico ${GEN}/assets/icons/${season}.ico)
  set(sizes_dir ${CMAKE_BINARY_DIR}/generated/icon-sizes)
  set(render "")
  set(parts "")
  foreach(size IN LISTS ICON_SIZES)
    set(part ${sizes_dir}/${season}-${size}.png)
    list(APPEND render COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${part} ${svg})
    list(APPEND parts ${part})
  endforeach()
  add_custom_command(
    OUTPUT ${png} ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN}/assets/icons ${sizes_dir}
    COMMAND ${RSVG_CONVERT} -w 512 -h 512 -o ${png} ${svg}
    COMMAND ${RSVG_CONVERT} -w 256 -h 256 -o ${sizes_dir}/${season}-256.png ${svg}
    ${render}
    COMMAND ${MAGICK_CONVERT} ${parts} ${sizes_dir}/${season}-bitmaps.ico
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/add_png_frame.py
            ${sizes_dir}/${season}-bitmaps.ico ${sizes_dir}/${season}-256.png ${ico}
    DEPENDS ${svg} ${CMAKE_CURRENT_LIST_DIR}/add_png_frame.py
    COMMENT "Rendering the ${season} icon")
  list(APPEND ICON_FILES assets/icons/${season}.png assets/icons/${season}.ico)
  list(APPEND ICON_OUTPUTS ${png} ${ico})
endforeach()
