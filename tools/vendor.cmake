# Copies the npm libraries the interface uses into the bundle's vendor folder.
file(MAKE_DIRECTORY ${OUT})
file(COPY_FILE ${NODE}/three/build/three.module.js ${OUT}/three.module.js ONLY_IF_DIFFERENT)
file(READ ${NODE}/three/examples/jsm/controls/OrbitControls.js ORBIT)
string(REPLACE "from 'three'" "from './three.module.js'" ORBIT "${ORBIT}")
file(WRITE ${OUT}/OrbitControls.js "${ORBIT}")
file(COPY_FILE ${NODE}/qrcode-generator/qrcode.js ${OUT}/qrcode.js ONLY_IF_DIFFERENT)
