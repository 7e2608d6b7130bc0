// The viewer of the page written beside an exported document. The page holds
// the document's text in window.tsyDocument and its textures as data URLs in
// window.tsyTextures (keyed by the URL the document names); this script reads
// both once, fetches nothing, and draws the model filling the window: from
// the document's first Viewpoint, or, with none, from a view that fits the
// model with z up. The mouse turns, zooms and moves the view about the
// model; a menu lists the document's viewpoints and goes back to one.
//
// When the first frame of the model is drawn, document.body.dataset.state is
// "drawn"; on an error it is "error" and the page shows the message.
import {
  Box3,
  ColorManagement,
  DirectionalLight,
  LinearSRGBColorSpace,
  LoadingManager,
  NoColorSpace,
  PerspectiveCamera,
  Quaternion,
  Sphere,
  Vector3,
  WebGLRenderer,
} from 'three';
import { VRMLLoader } from 'three/examples/jsm/loaders/VRMLLoader.js';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { viewTree } from './loader-hook.js';
import { mergeByMaterial } from './merge.js';
import { prepareTree } from './tree.js';

const body = document.body;

function style(element, css) {
  element.style.cssText = css;
  return element;
}

function showMessage(message) {
  const box = style(
    document.createElement('div'),
    'position:fixed;inset:0;display:flex;align-items:center;justify-content:center;padding:2em;' +
      'font:16px/1.4 sans-serif;color:#eee;background:#222;text-align:center;white-space:pre-wrap',
  );
  box.setAttribute('role', 'alert');
  box.textContent = message;
  body.appendChild(box);
}

function fail(message) {
  showMessage(message);
  body.dataset.state = 'error';
}

// WebGL 2, or null with the reason shown.
function makeRenderer() {
  const probe = document.createElement('canvas');
  let context = null;
  try {
    context = probe.getContext('webgl2');
  } catch {
    context = null;
  }
  if (!context) return null;
  try {
    return new WebGLRenderer({ antialias: true });
  } catch {
    return null;
  }
}

// The vertical angle of view for the window's shape from VRML's field of
// view, which is the smaller of the two angles.
function verticalAngle(fieldOfView, aspect) {
  const half = fieldOfView / 2;
  return aspect >= 1 ? fieldOfView : 2 * Math.atan(Math.tan(half) / aspect);
}

function main() {
  body.dataset.state = 'loading';
  style(body, 'margin:0;overflow:hidden;background:#000');
  document.documentElement.style.cssText = 'height:100%';

  const source = window.tsyDocument;
  const images = window.tsyTextures || {};
  if (typeof source !== 'string') {
    fail('This page holds no model to show.');
    return;
  }

  const renderer = makeRenderer();
  if (!renderer) {
    fail('This page shows a 3-D model and needs WebGL 2, which this browser does not offer or has turned off.');
    return;
  }

  // Colours as VRML viewers light them: straight from the document, with no
  // conversion to linear light and back.
  ColorManagement.enabled = false;
  renderer.outputColorSpace = LinearSRGBColorSpace;
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x000000, 1);
  // The page shows a plain 2-D canvas the WebGL picture is copied to after
  // each frame: pictures of the page taken by the browser itself (Firefox's
  // --screenshot) leave WebGL canvases out but keep 2-D ones.
  const canvas = style(document.createElement('canvas'), 'display:block;width:100%;height:100%');
  const view = canvas.getContext('2d');
  body.appendChild(canvas);

  const hasImage = (url) => Object.prototype.hasOwnProperty.call(images, url);
  let drawn = false;
  let onTexturesLoaded = null;
  const manager = new LoadingManager(
    () => onTexturesLoaded && onTexturesLoaded(),
    undefined,
    (url) => console.warn(`The texture ${url} could not be shown.`),
  );
  manager.setURLModifier((url) => (hasImage(url) ? images[url] : url));
  let pending = 0;
  const itemStart = manager.itemStart;
  manager.itemStart = (url) => {
    ++pending;
    itemStart(url);
  };

  let found = { viewpoints: [], missing: [] };
  let scene;
  try {
    scene = viewTree((tree) => {
      found = prepareTree(tree, hasImage);
    }, () => new VRMLLoader(manager).parse(source, ''));
  } catch (e) {
    fail(`The model could not be read: ${e && e.message ? e.message : e}`);
    return;
  }
  for (const url of found.missing) console.warn(`The page holds no image for the texture ${url}.`);

  // Textures' colours as they stand; see-through surfaces blend over what
  // is behind them without hiding what is drawn after.
  scene.traverse((node) => {
    const materials = node.material ? [].concat(node.material) : [];
    for (const m of materials) {
      if (m.map) m.map.colorSpace = NoColorSpace;
      if (m.transparent) m.depthWrite = false;
    }
  });

  // The headlight: a white light shining along the view, as VRML's default
  // NavigationInfo gives. Phong shading divides by pi; the light makes it up.
  const camera = new PerspectiveCamera(45, 1, 1, 1000);
  const headlight = new DirectionalLight(0xffffff, Math.PI);
  headlight.position.set(0, 0, 1);
  headlight.target.position.set(0, 0, 0);
  camera.add(headlight, headlight.target);
  scene.add(camera);

  mergeByMaterial(scene);
  scene.updateMatrixWorld(true);
  const bounds = new Box3().setFromObject(scene);
  const sphere = bounds.isEmpty() ? new Sphere(new Vector3(), 1) : bounds.getBoundingSphere(new Sphere());
  if (!(sphere.radius > 0)) sphere.radius = 1;

  const controls = new OrbitControls(camera, canvas);
  let fieldOfView = Math.PI / 4;

  const fit = () => {
    const width = window.innerWidth || 1, height = window.innerHeight || 1;
    camera.aspect = width / height;
    camera.fov = (verticalAngle(fieldOfView, camera.aspect) * 180) / Math.PI;
    const distance = camera.position.distanceTo(sphere.center);
    const far = (distance + sphere.radius) * 1.5;
    camera.far = far;
    camera.near = Math.max(far / 5000, (distance - sphere.radius) * 0.5);
    camera.updateProjectionMatrix();
    renderer.setSize(width, height, false);
    const frame = renderer.domElement;
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
    }
  };
  const render = () => {
    fit();
    renderer.render(scene, camera);
    view.drawImage(renderer.domElement, 0, 0);
  };

  // Puts the camera where a viewpoint is (or, with none, where the model
  // fills the view from the front and above), turning about a point ahead
  // of it level with the model's centre.
  const zUp = new Vector3(0, 0, 1);
  const moveTo = (viewpoint) => {
    const ahead = new Vector3();
    if (viewpoint) {
      const [x, y, z, angle] = viewpoint.orientation;
      const axis = new Vector3(x, y, z);
      fieldOfView = viewpoint.fieldOfView > 0 && viewpoint.fieldOfView < Math.PI ? viewpoint.fieldOfView : Math.PI / 4;
      camera.position.fromArray(viewpoint.position);
      camera.quaternion.copy(
        axis.lengthSq() > 0 ? new Quaternion().setFromAxisAngle(axis.normalize(), angle) : new Quaternion(),
      );
      camera.getWorldDirection(ahead);
    } else {
      // VRML's default angle, from the front, to the left and above, just
      // far enough back that every point of the model is in view, a little
      // room round it, the model in the middle.
      fieldOfView = Math.PI / 4;
      ahead.set(-0.45, 1, -0.55).normalize();
      camera.up.copy(zUp);
      camera.position.copy(sphere.center).addScaledVector(ahead, -1);
      camera.lookAt(sphere.center);
      camera.updateMatrixWorld();
      const aspect = (window.innerWidth || 1) / (window.innerHeight || 1);
      const tanY = 0.92 * Math.tan(verticalAngle(fieldOfView, aspect) / 2), tanX = tanY * aspect;
      const right = new Vector3().setFromMatrixColumn(camera.matrixWorld, 0);
      const up = new Vector3().setFromMatrixColumn(camera.matrixWorld, 1);
      // Each frustum side's need: the largest of (across - tan * along).
      const need = [-Infinity, -Infinity, -Infinity, -Infinity];
      const p = new Vector3();
      scene.traverse((node) => {
        const position = node.geometry && node.visible !== false && node.geometry.getAttribute('position');
        if (!position) return;
        for (let i = 0; i < position.count; ++i) {
          p.fromBufferAttribute(position, i).applyMatrix4(node.matrixWorld).sub(sphere.center);
          const x = p.dot(right), y = p.dot(up), z = p.dot(ahead);
          need[0] = Math.max(need[0], x - tanX * z);
          need[1] = Math.max(need[1], -x - tanX * z);
          need[2] = Math.max(need[2], y - tanY * z);
          need[3] = Math.max(need[3], -y - tanY * z);
        }
      });
      const distance = Math.max((need[0] + need[1]) / (2 * tanX), (need[2] + need[3]) / (2 * tanY));
      camera.position.copy(sphere.center);
      if (distance > 0 && Number.isFinite(distance)) {
        camera.position
          .addScaledVector(ahead, -distance)
          .addScaledVector(right, (need[0] - need[1]) / 2)
          .addScaledVector(up, (need[2] - need[3]) / 2);
      } else {
        camera.position.addScaledVector(ahead, -sphere.radius / Math.sin(fieldOfView / 2));
      }
    }
    // Orbit about the axis nearest the view's up: z for a model drawn z up,
    // y for one imported with y up, so the first turn does not tip the
    // view over; about the view's own up when it looks along that axis.
    const up = new Vector3(0, 1, 0).applyQuaternion(camera.quaternion);
    const axis = [new Vector3(0, 0, 1), new Vector3(0, 1, 0), new Vector3(1, 0, 0)].reduce((best, a) =>
      Math.abs(up.dot(a)) > Math.abs(up.dot(best)) + 1e-9 ? a : best,
    );
    if (up.dot(axis) < 0) axis.negate();
    camera.up.copy(Math.abs(ahead.dot(axis)) > 0.999 ? up : axis);
    controls.object.up.copy(camera.up);
    const along = Math.max(new Vector3().subVectors(sphere.center, camera.position).dot(ahead), sphere.radius * 0.1);
    controls.target.copy(camera.position).addScaledVector(ahead, along);
    // OrbitControls keeps the axis it turns about from when it was made.
    controls._quat?.setFromUnitVectors(camera.up, new Vector3(0, 1, 0));
    controls._quatInverse?.copy(controls._quat).invert();
  };

  controls.addEventListener('change', render);
  window.addEventListener('resize', render);

  if (found.viewpoints.length > 0) {
    const menu = style(
      document.createElement('select'),
      'position:fixed;top:8px;left:8px;font:14px sans-serif;padding:2px 4px;opacity:0.85',
    );
    menu.title = 'Viewpoint';
    menu.setAttribute('aria-label', 'Viewpoint');
    found.viewpoints.forEach((v, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = v.description || `Viewpoint ${i + 1}`;
      menu.appendChild(option);
    });
    menu.addEventListener('change', () => {
      moveTo(found.viewpoints[Number(menu.value)]);
      render();
    });
    // Once the view is moved by hand the menu shows no viewpoint, so that
    // choosing the one last chosen goes back to it.
    controls.addEventListener('start', () => {
      menu.selectedIndex = -1;
    });
    body.appendChild(menu);
  }

  moveTo(found.viewpoints[0]);
  const drawFirst = () => {
    if (drawn) return;
    drawn = true;
    render();
    body.dataset.state = 'drawn';
  };
  onTexturesLoaded = drawFirst;
  // With textures still loading, the first frame waits for them.
  if (pending === 0) drawFirst();
}

try {
  main();
} catch (e) {
  fail(`The model could not be shown: ${e && e.message ? e.message : e}`);
}
