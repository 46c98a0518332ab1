  var views = [
    "rotateX(4deg) rotateY(-12deg) translate3d(-20px, 0px, 0px)",
    "rotateX(2deg) rotateY(-3deg) translate3d(0px, -6px, 20px)",
    "rotateX(3deg) rotateY(10deg) translate3d(18px, 0px, 10px)",
    "rotateX(4deg) rotateY(18deg) translate3d(30px, 4px, -10px)"
  ];
  var cam = { view: 0, orbitX: 0, orbitY: 0, panX: 0, panY: 0, zoom: 1, hotspots: true };
  var scene = document.getElementById("scene");
  var frame = document.getElementById("sceneFrame");
  var hotspots = document.getElementById("hotspots");
  var buttons = document.querySelectorAll("#nav [data-view]");
  var drag = null;

  function clampZoom(z) { return Math.min(1.42, Math.max(0.72, z)); }
  function finite(v, fallback) { return Number.isFinite(v) ? v : fallback; }
  function apply() {
    cam.zoom = clampZoom(cam.zoom);
    scene.style.transform = "translate(" + cam.panX + "px, " + cam.panY + "px) scale(" + cam.zoom + ") rotateX(" +
      cam.orbitX + "deg) rotateY(" + cam.orbitY + "deg) " + views[cam.view];
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].classList.toggle("active", Number(buttons[i].getAttribute("data-view")) === cam.view);
    }
  }
  function selectView(index) {
    cam.view = ((Math.trunc(index) % 4) + 4) % 4;
    apply();
  }
  function zoomBy(step) {
    cam.zoom = clampZoom(cam.zoom + step);
    apply();
  }
  function save() {
    var saved = { view: cam.view, orbitX: cam.orbitX, orbitY: cam.orbitY, panX: cam.panX, panY: cam.panY, zoom: cam.zoom };
    try { window.localStorage.setItem(storageKey, JSON.stringify(saved)); } catch (err) {}
  }
  function restore() {
    var raw = null;
    try { raw = window.localStorage.getItem(storageKey); } catch (err) { return; }
    if (raw === null) return;
    var saved;
    try { saved = JSON.parse(raw); } catch (err) { return; }
    if (!saved || typeof saved !== "object") return;
    cam.orbitX = finite(saved.orbitX, 0);
    cam.orbitY = finite(saved.orbitY, 0);
    cam.panX = finite(saved.panX, 0);
    cam.panY = finite(saved.panY, 0);
    cam.zoom = clampZoom(finite(saved.zoom, 1));
    selectView(finite(saved.view, 0));
  }

  for (var i = 0; i < buttons.length; i++) {
    buttons[i].addEventListener("click", function (ev) {
      selectView(Number(ev.currentTarget.getAttribute("data-view")));
    });
  }
  document.getElementById("zoomIn").addEventListener("click", function () { zoomBy(0.08); });
  document.getElementById("zoomOut").addEventListener("click", function () { zoomBy(-0.08); });
  document.getElementById("saveView").addEventListener("click", save);
  document.getElementById("restoreView").addEventListener("click", function () { restore(); apply(); });
  document.getElementById("resetView").addEventListener("click", function () {
    cam.orbitX = 0; cam.orbitY = 0; cam.panX = 0; cam.panY = 0; cam.zoom = 1;
    selectView(0);
  });
  document.getElementById("toggleHotspots").addEventListener("click", function () {
    cam.hotspots = !cam.hotspots;
    hotspots.style.opacity = cam.hotspots ? "1" : "0.08";
  });
  window.addEventListener("keydown", function (ev) {
    var k = ev.key;
    if (k === "+" || k === "=") zoomBy(0.08);
    else if (k === "-") zoomBy(-0.08);
    else if (k === "ArrowRight" || k === "d" || k === "D") selectView(cam.view + 1);
    else if (k === "ArrowLeft" || k === "a" || k === "A") selectView(cam.view - 1);
  });
  frame.addEventListener("wheel", function (ev) {
    ev.preventDefault();
    zoomBy(ev.deltaY < 0 ? 0.06 : -0.06);
  }, { passive: false });
  frame.addEventListener("pointerdown", function (ev) {
    drag = { pan: ev.shiftKey, x: ev.clientX, y: ev.clientY, orbitX: cam.orbitX, orbitY: cam.orbitY, panX: cam.panX, panY: cam.panY };
    try { frame.setPointerCapture(ev.pointerId); } catch (err) {}
  });
  frame.addEventListener("pointerup", function () { drag = null; });
  frame.addEventListener("pointerleave", function () { drag = null; });
  frame.addEventListener("pointermove", function (ev) {
    var x = (ev.clientX / window.innerWidth - 0.5) * 8;
    var y = (ev.clientY / window.innerHeight - 0.5) * 6;
    scene.style.filter = "drop-shadow(" + (-1.4 * x) + "px " + (1.1 * y) + "px 40px rgba(0, 0, 0, 0.45))";
    if (!drag) return;
    var dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
    if (drag.pan) {
      cam.panX = drag.panX + 0.35 * dx;
      cam.panY = drag.panY + 0.35 * dy;
    } else {
      cam.orbitY = drag.orbitY + 0.08 * dx;
      cam.orbitX = drag.orbitX - 0.06 * dy;
    }
    apply();
  });

  restore();
  apply();
})();
</script>
</body>
</html>
