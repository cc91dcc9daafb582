# Draws the launcher's pictures with ImageMagick: the banner (283 x 169,
# 24 bits per pixel: dusk sky, hills, a road to the horizon) and the icon.
# Called with -DCONVERT=<convert program> -DOUT=<folder>.
execute_process(
  COMMAND ${CONVERT} -size 283x169 "gradient:#1a2a6c-#f7a23b"
          -fill "#ffd27a" -draw "circle 220,60 220,38"
          -fill "#202020" -draw "polygon 0,110 60,80 120,100 180,70 283,105 283,169 0,169"
          -fill "#383838" -draw "polygon 70,169 213,169 146,100 137,100"
          -fill "#f0f0f0" -draw "polygon 139,169 144,169 142,100 141,100"
          -type TrueColor BMP3:${OUT}/banner.bmp
  RESULT_VARIABLE banner_result)
execute_process(
  COMMAND ${CONVERT} -size 48x48 xc:none
          -fill "#c83020" -draw "roundrectangle 2,2 45,45 8,8"
          -fill "#f0f0f0" -draw "polygon 14,38 34,38 27,10 21,10"
          -fill "#202020" -draw "polygon 23,36 25,36 24.5,12 23.5,12"
          -define icon:auto-resize=48,32,16 ${OUT}/launcher.ico
  RESULT_VARIABLE icon_result)
if(NOT banner_result EQUAL 0 OR NOT icon_result EQUAL 0)
  message(FATAL_ERROR "could not draw the launcher's pictures with ${CONVERT}")
endif()
