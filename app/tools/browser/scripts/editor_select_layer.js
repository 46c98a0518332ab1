
  const { target, readable } = findRow(layerName, index);
  if (!target) return Object.assign({ found: false, layerName: layerName, index: index, layers: readable.slice(0, 30) },
    here());
  click(target, false);
  return Object.assign({ found: true, layerName: layerName, index: index, selectedText: cut(rendered(target), 200),
    layers: readable.slice(0, 30) }, here());
