<?xml version="1.0" encoding="UTF-8"?>
<Layers>
  <Layer File="LayeredMatte.mp4" AlphaLayer="1" BlendType="0"/>
  <Layer File="LayeredGlow.mp4" BlendType="6"/>
  <Layer File="LayeredSparkle.mp4" FillColor="#FFD080"/>
</Layers>
