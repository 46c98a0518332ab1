const appName = {};
const panel = document.getElementById("dynamicPanel");
if (panel) {{
  panel.innerHTML = "";
  const heading = document.createElement("h2");
  heading.textContent = "Builder Upgrades";
  panel.appendChild(heading);
  const list = document.createElement("ul");
  for (const hint of {}) {{
    const item = document.createElement("li");
    item.textContent = hint;
    list.appendChild(item);
  }}
  panel.appendChild(list);
}}
const button = document.getElementById("primaryAction");
if (button) {{
  button.addEventListener("click", () => {{
    alert("Velunor Tailwind starter ready for " + appName + ".");
  }});
}}
