
class MainScene extends Phaser.Scene {
  private player!: Phaser.Physics.Arcade.Sprite;
  private cursors!: Phaser.Types.Input.Keyboard.CursorKeys;
  private keys!: Record<"W" | "A" | "S" | "D" | "SPACE", Phaser.Input.Keyboard.Key>;
  private pickups!: Phaser.Physics.Arcade.Group;
  private scoreText!: Phaser.GameObjects.Text;
  private healthText!: Phaser.GameObjects.Text;
  private objectiveText!: Phaser.GameObjects.Text;
  private score = 0;

  constructor() {
    super("main");
  }

  create(): void {
    this.makeTexture("player", 48, 48, 0x5eead4, 0xffffff);
    this.makeTexture("pickup", 28, 28, 0xfacc15, 0xffffff);
    this.makeTexture("block", 96, 96, 0x172554, 0x38bdf8);
    this.makeTexture("goal", 64, 64, 0x22c55e, 0xffffff);

    const { width, height } = this.scale;
    this.cameras.main.setBackgroundColor("#07111f");
    this.add.grid(width / 2, height / 2, width, height, 48, 48).setOutlineStyle(0x5eead4, 0.13);

    this.player = this.physics.add.sprite(120, 140, "player");
    this.player.setCollideWorldBounds(true);
    this.player.setDrag(900);
    this.player.setMaxVelocity(330);

    const blocks = this.physics.add.staticGroup();
    const spots: Array<[number, number]> = [[360, 140], [360, 236], [700, 390], [796, 390], [980, 180], [980, 276]];
    for (const [x, y] of spots) blocks.create(x, y, "block");
    this.physics.add.collider(this.player, blocks);

    this.pickups = this.physics.add.group({ allowGravity: false });
    for (let i = 0; i < 14; i++) {
      this.pickups.create(180 + (i % 7) * 142, 170 + Math.floor(i / 7) * 220, "pickup");
    }
    this.physics.add.overlap(this.player, this.pickups, (_player, pickup) => {
      (pickup as Phaser.Physics.Arcade.Sprite).destroy();
      this.score += 100;
      this.scoreText.setText(`Score ${this.score}`);
      this.cameras.main.flash(80, 94, 234, 212);
    });

    const goal = this.physics.add.staticSprite(width - 120, height - 100, "goal");
    this.physics.add.overlap(this.player, goal, () => {
      if (this.pickups.countActive(true) === 0) {
        this.objectiveText.setText("Level complete. Add enemies, levels, boss phase, and polish next.");
        this.cameras.main.flash(250, 34, 197, 94);
      }
    });

    this.scoreText = this.add.text(18, 18, "Score 0", { fontSize: "22px", color: "#ffffff" }).setScrollFactor(0);
    this.healthText = this.add.text(18, 48, "Health 100", { fontSize: "16px", color: "#94a3b8" }).setScrollFactor(0);
    this.objectiveText = this.add
      .text(18, 74, "Collect all energy, then reach the beacon.", { fontSize: "16px", color: "#5eead4" })
      .setScrollFactor(0);

    const keyboard = this.input.keyboard!;
    this.cursors = keyboard.createCursorKeys();
    this.keys = keyboard.addKeys("W,A,S,D,SPACE") as Record<"W" | "A" | "S" | "D" | "SPACE", Phaser.Input.Keyboard.Key>;
  }

  update(time: number, delta: number): void {
    const speed = this.keys.SPACE.isDown ? 430 : 270;
    let vx = 0;
    let vy = 0;
    if (this.cursors.left.isDown || this.keys.A.isDown) vx = -speed;
    else if (this.cursors.right.isDown || this.keys.D.isDown) vx = speed;
    if (this.cursors.up.isDown || this.keys.W.isDown) vy = -speed;
    else if (this.cursors.down.isDown || this.keys.S.isDown) vy = speed;
    this.player.setVelocity(vx, vy);
    if (vx !== 0 || vy !== 0) this.player.setRotation(Math.atan2(vy, vx));

    const pulse = 1 + 0.04 * Math.sin(time / 160);
    this.pickups.getChildren().forEach((child) => (child as Phaser.GameObjects.Sprite).setScale(pulse));
    this.healthText.setText(`Health ${Math.max(0, 100 - Math.floor(delta / 1000))}`);
  }

  private makeTexture(key: string, width: number, height: number, fill: number, outline: number): void {
    const g = this.add.graphics();
    g.fillStyle(fill, 1);
    g.fillRoundedRect(2, 2, width - 4, height - 4, 10);
    g.lineStyle(3, outline, 0.85);
    g.strokeRoundedRect(2, 2, width - 4, height - 4, 10);
    g.generateTexture(key, width, height);
    g.destroy();
  }
}

new Phaser.Game({
  type: Phaser.AUTO,
  parent: "game",
  width: 1280,
  height: 720,
  backgroundColor: "#07111f",
  scale: { mode: Phaser.Scale.FIT, autoCenter: Phaser.Scale.CENTER_BOTH },
  physics: { default: "arcade", arcade: { debug: false } },
  scene: [MainScene],
});
