// placeholder until the asset table generator lands
