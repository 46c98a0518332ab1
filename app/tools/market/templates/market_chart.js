
function showScenario(i) {
  var s = scenarios[i];
  var box = document.getElementById("scenario");
  box.textContent = "";
  var h = document.createElement("h3");
  h.textContent = s.name + ": " + s.targetPrice.toFixed(2) + " (" + s.changePercent.toFixed(2) + "%)";
  var reason = document.createElement("p");
  reason.textContent = s.reasoning;
  var horizon = document.createElement("p");
  horizon.textContent = "Horizon: " + s.horizonDays + " days.";
  box.appendChild(h);
  box.appendChild(reason);
  box.appendChild(horizon);
}
showScenario(1);
