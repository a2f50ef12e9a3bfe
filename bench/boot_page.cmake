# Writes the boot floor's page: the interface's index with the interface's
# own scripts (the failure guard and the application module) replaced by the
# floor's boot script, so that the floor keeps the index's sheets, slots and
# vendor script as they change.
file(READ ${INDEX} page)
string(REGEX REPLACE "<link rel=\"modulepreload\"[^\n]*\n" "" page "${page}")
string(REGEX REPLACE "<script[^\n]* src=\"js/[^\n]*</script>\n" "" page "${page}")
string(REGEX REPLACE "<script type=\"module\"[^\n]*</script>\n" "" page "${page}")
string(REPLACE "</body>" "<script defer src=\"__bench/boot.js\"></script>\n</body>" page "${page}")
file(WRITE ${OUT} "${page}")
